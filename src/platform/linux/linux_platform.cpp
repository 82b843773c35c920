/*
 * Builds the device table, registry, clock, serial ports and gpsd multiplexer as one group and
 * lends them out through Services. Construction loads the registry file first, since the device
 * mappings, the gpsd choice and the version are read from it. Later refreshes rework the same
 * registry and device table in place, so pointers handed out earlier stay valid.
 */
#include "platform/linux/linux_platform.h"

#include <mutex>

#include "platform/gpsd_multiplexer.h"
#include "platform/linux/clock_linux.h"
#include "platform/linux/files_linux.h"
#include "platform/linux/host_view.h"
#include "platform/linux/serial_linux.h"
#include "platform/linux/system_linux.h"
#include "platform/registry_file.h"
#include "platform/registry_keys.h"
#include "platform/simulated_port.h"

namespace veltrana::platform {

namespace {

// A registry file may set the version the discovery is told, e.g. to try the
// branches of an older handheld: both dword values, minor 0 if only the major
// one is given.
OsVersion versionFrom(const FileRegistry& registry) {
  auto major = registry.readNumber(kSettingsKey, u"OsVersionMajor");
  auto minor = registry.readNumber(kSettingsKey, u"OsVersionMinor");
  OsVersion version = LinuxSystem::kDefaultOsVersion;
  if (major) {
    version.major = *major;
    version.minor = minor.value_or(0);
  } else if (minor) {
    // A minor alone keeps the default major and replaces only the other half.
    version.minor = *minor;
  }
  return version;
}

}  // namespace

// Members are built in declaration order, so devices and clock must stay above serial, whose
// initializer takes both.
struct LinuxPlatform::Impl {
  explicit Impl(const PlatformOptions& options)
      : options(options),
        serial(devices, options.lockDir, simulatedTransports(options.simulatedReceiver, clock)) {
    registry.setLockClock(clock);
    if (options.registryFile) registry.loadFile(*options.registryFile);
    warnings = registry.warnings();
    addFileDeviceMappings(registry, devices, warnings);
    for (const auto& [name, path] : options.extraDevices) {
      addExtraDevice(registry, devices, name, path);
    }
    gpsd.emplace(chooseGpsd(options.gpsd, registry, options.scanHost, warnings), registry);
    gpsd->tellFailures(options.gpsd || registry.readText(kSettingsKey, u"Gpsd"));
    // Runs after the file's mappings and extraDevices, because sync leaves out a port whose path
    // the table already maps and numbers the rest around the names taken.
    refreshHostPorts();
    system.setOsVersion(versionFrom(registry));
  }

  void refreshHostPorts() {
    if (!options.scanHost) return;
    // Held while sysfs is read as well as during the sync, so two refreshes cannot apply an older
    // listing over a newer one.
    std::lock_guard lock(refreshMutex);
    hostPorts.sync(registry, devices, findHostPorts(options.sysRoot), options.devRoot);
  }

  const PlatformOptions options;
  std::mutex refreshMutex;
  HostPortRegistrations hostPorts;
  DeviceTable devices;
  FileRegistry registry;
  SteadyClock clock;  // before serial, whose receiver inside the program sleeps on it
  LinuxSerialPorts serial;
  LinuxFiles files;
  LinuxSystem system;
  std::vector<std::string> warnings;
  std::optional<GpsdMultiplexer> gpsd;
};

LinuxPlatform::LinuxPlatform(const PlatformOptions& options)
    : impl_(std::make_unique<Impl>(options)) {}

LinuxPlatform::~LinuxPlatform() = default;

// The pointers lead into impl_, so they must not outlive this LinuxPlatform; waitCursor stays the
// caller's and may be null.
Services LinuxPlatform::services(WaitCursor* waitCursor) {
  Services services;
  services.serial = &impl_->serial;
  services.clock = &impl_->clock;
  services.files = &impl_->files;
  services.registry = &impl_->registry;
  services.system = &impl_->system;
  services.waitCursor = waitCursor;
  return services;
}

void LinuxPlatform::refreshGpsd() { impl_->gpsd->refresh(impl_->registry, impl_->devices); }

DeviceTable& LinuxPlatform::devices() { return impl_->devices; }

Registry& LinuxPlatform::registry() { return impl_->registry; }

const std::vector<std::string>& LinuxPlatform::warnings() const { return impl_->warnings; }

void LinuxPlatform::refreshHostPorts() { impl_->refreshHostPorts(); }

}  // namespace veltrana::platform

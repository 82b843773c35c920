/*
 * Builds the platform services and owns them all in one Impl. The constructor fills the overlay
 * registry and the device table in a fixed order: registry file, extra devices, host ports, then
 * the gpsd choice, which reads what the earlier steps set. Later refreshes change that same
 * overlay and device table, so whoever holds the registry or the table sees the new ports without
 * asking for them again.
 */
#include "platform/win32/win32_platform.h"

#include <mutex>

#include "platform/gpsd_multiplexer.h"
#include "platform/port_registrations.h"
#include "platform/registry_file.h"
#include "platform/registry_keys.h"
#include "platform/simulated_port.h"
#include "platform/win32/clock_win32.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/host_view_win32.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/serial_win32.h"
#include "platform/win32/system_win32.h"

namespace veltrana::platform {
namespace {

// A registry file may set the version the discovery is told: both dword
// values, minor 0 if only the major one is given.
void applyVersion(const FileRegistry& registry, Win32System& system) {
  auto major = registry.readNumber(kSettingsKey, u"OsVersionMajor");
  auto minor = registry.readNumber(kSettingsKey, u"OsVersionMinor");
  if (!major && !minor) return;
  // The running version fills in a missing major number: on 10.0, a file with only minor 1 gives
  // 10.1, while one with only major 5 gives 5.0.
  OsVersion version = Win32System::runningVersion();
  if (major) {
    version.major = *major;
    version.minor = minor.value_or(0);
  } else {
    version.minor = *minor;
  }
  system.setOsVersion(version);
}

}  // namespace

// Members are built in the order they are declared, and some take references to others:
// systemRegistry needs overlay, and serial needs devices and clock. Keep those first when adding
// or moving members.
struct Win32Platform::Impl {
  explicit Impl(const PlatformOptions& options)
      : fromFile(options.registryFile.has_value()),
        findPorts(options.findPorts),
        systemRegistry(overlay),
        serial(devices, simulatedTransports(options.simulatedReceiver, clock)) {
    if (fromFile) {
      overlay.loadFile(*options.registryFile);
      // This assignment replaces the whole list, so it comes before the calls that are handed
      // warnings.
      warnings = overlay.warnings();
      addFileDeviceMappings(overlay, devices, warnings);
      applyVersion(overlay, system);
    }
    for (const auto& [name, path] : options.extraDevices) {
      addExtraDevice(overlay, devices, name, path);
    }
    // A handheld's own registry lists its drivers already.
    scanHost = options.scanHost && (fromFile || !Win32Registry::systemKeyExists(kActiveDriversKey));
    // scanHost must be settled before this call; it starts out false, and the refresh would then
    // return at once.
    refreshHostPorts();
    // No gpsd runs on Windows by default: it is asked only when told where.
    if (fromFile) {
      gpsd.emplace(chooseGpsd(options.gpsd, overlay, false, warnings), overlay);
    } else {
      // Without a file, both the gpsd setting and the presence of the intermediate driver key are
      // read from the system's own registry, not from the overlay.
      gpsd.emplace(chooseGpsd(options.gpsd, Win32Registry::systemText(kSettingsKey, u"Gpsd"), false,
                              warnings),
                   Win32Registry::systemKeyExists(kIntermediateDriverKey));
    }
    gpsd->tellFailures(true);
  }

  void refreshHostPorts() {
    if (!scanHost || !findPorts) return;
    // Held while the ports are read as well as while they are merged, so two threads cannot apply
    // their lists in the wrong order.
    std::lock_guard lock(refreshMutex);
    hostPorts.sync(overlay, devices, findPorts());
  }

  Registry& registry() { return fromFile ? static_cast<Registry&>(overlay) : systemRegistry; }

  const bool fromFile;
  const std::function<std::vector<WindowsPort>()> findPorts;
  bool scanHost = false;
  std::mutex refreshMutex;
  WindowsPortRegistrations hostPorts;
  DeviceTable devices;
  FileRegistry overlay;
  Win32Registry systemRegistry;
  Win32Clock clock;  // before serial, whose receiver inside the program sleeps on it
  Win32SerialPorts serial;
  Win32Files files;
  Win32System system;
  std::vector<std::string> warnings;
  std::optional<GpsdMultiplexer> gpsd;
};

Win32Platform::Win32Platform(const PlatformOptions& options)
    : impl_(std::make_unique<Impl>(options)) {}

Win32Platform::~Win32Platform() = default;

// The pointers lead into Impl, so they must not outlive this platform; waitCursor stays the
// caller's and may be null.
Services Win32Platform::services(WaitCursor* waitCursor) {
  Services services;
  services.serial = &impl_->serial;
  services.clock = &impl_->clock;
  services.files = &impl_->files;
  services.registry = &impl_->registry();
  services.system = &impl_->system;
  services.waitCursor = waitCursor;
  return services;
}

// Works on the overlay even without a registry file, since systemRegistry is built over it.
void Win32Platform::refreshGpsd() { impl_->gpsd->refresh(impl_->overlay, impl_->devices); }

DeviceTable& Win32Platform::devices() { return impl_->devices; }

Registry& Win32Platform::registry() { return impl_->registry(); }

const std::vector<std::string>& Win32Platform::warnings() const { return impl_->warnings; }

void Win32Platform::refreshHostPorts() { impl_->refreshHostPorts(); }

}  // namespace veltrana::platform

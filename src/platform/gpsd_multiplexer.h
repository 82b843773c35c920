#pragma once
// gpsd in the place of the GPS Intermediate Driver, on this machine or
// across the network: while a gpsd answers, the
// multiplexer keys name a device of ours that the device table maps to gpsd's
// NMEA stream, so the search reads the receiver gpsd shares instead of its tty.
#include <optional>
#include <string>
#include <vector>

#include "platform/device_table.h"
#include "platform/gpsd_stream.h"
#include "platform/registry_file.h"

namespace veltrana::platform {

// Where to ask for gpsd: the --gpsd text when given, else the registry value
// HKEY_LOCAL_MACHINE\Software\Veltrana "Gpsd", else localhost:2947 when
// askLocalhost. "off" in either disables it; a malformed text is a warning
// and disables it too.
std::optional<GpsdEndpoint> chooseGpsd(const std::optional<std::string>& option,
                                       const FileRegistry& registry, bool askLocalhost,
                                       std::vector<std::string>& warnings);
// The same, with the registry value as read from wherever it lives.
std::optional<GpsdEndpoint> chooseGpsd(const std::optional<std::string>& option,
                                       const std::optional<std::u16string>& registryValue,
                                       bool askLocalhost, std::vector<std::string>& warnings);

class GpsdMultiplexer {
 public:
  static constexpr std::chrono::milliseconds kConnectLimit{250};
  static constexpr std::chrono::milliseconds kGreetingLimit{1000};

  // registry as loaded from the file: whether the file sets the multiplexer
  // keys itself is decided here, before the platform adds anything.
  GpsdMultiplexer(std::optional<GpsdEndpoint> endpoint, const FileRegistry& registry);
  // registrySetsKeys: the system's own registry has the multiplexer keys.
  GpsdMultiplexer(std::optional<GpsdEndpoint> endpoint, bool registrySetsKeys)
      : endpoint_(std::move(endpoint)), fileSetsKeys_(registrySetsKeys) {}

  // Asks gpsd, then applies the answer. Run before every search.
  void refresh(FileRegistry& registry, DeviceTable& devices);
  // A gpsd the user named (not the one asked by default) that does not answer
  // is told on stderr with its reason, once until the reason changes.
  void tellFailures(bool on) { tellFailures_ = on; }
  // While gpsd answers: the device mapped and, unless the file sets them,
  // "IsEnabled" = 1 and "DriverInterface" = that device, in memory only. When
  // it stops answering, keys set here earlier go back to "IsEnabled" = 0.
  void apply(bool answers, FileRegistry& registry, DeviceTable& devices);

  const std::optional<GpsdEndpoint>& endpoint() const { return endpoint_; }

 private:
  std::u16string deviceName(const DeviceTable& devices) const;

  std::optional<GpsdEndpoint> endpoint_;
  bool fileSetsKeys_ = false;
  bool enabledHere_ = false;
  bool tellFailures_ = false;
  OpenError lastTold_ = OpenError::None;
};

}  // namespace veltrana::platform

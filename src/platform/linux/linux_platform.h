#pragma once
// The Linux composition of every platform role: the device table and registry
// filled from the host's serial devices, a registry file and --device options.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/device_table.h"
#include "platform/services.h"
#include "platform/simulated_receiver.h"

namespace veltrana::platform {

struct PlatformOptions {
  std::optional<std::filesystem::path> registryFile;
  std::vector<std::pair<std::u16string, std::string>> extraDevices;  // --device NAME=PATH
  // When set, a receiver inside the program plays it at the device path
  // "sim://track".
  EpochSource simulatedReceiver;
  bool scanHost = true;             // also: ask localhost for gpsd unless told where
  std::optional<std::string> gpsd;  // --gpsd: "HOST[:PORT]" or "off"
  std::filesystem::path sysRoot = "/sys";
  std::filesystem::path devRoot = "/dev";
  std::filesystem::path lockDir = "/run/lock";  // UUCP lock files
};

class LinuxPlatform {
 public:
  explicit LinuxPlatform(const PlatformOptions& options);
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  Services services(WaitCursor* waitCursor = nullptr);
  DeviceTable& devices();
  Registry& registry();
  // Problems met while loading, one line each (a malformed registry line...).
  const std::vector<std::string>& warnings() const;
  // Reads the host's serial devices again: new ones appear, gone ones leave,
  // the others keep their names. Any thread.
  void refreshHostPorts();
  // Asks whether gpsd answers and sets the multiplexer keys to match; run
  // before every search.
  void refreshGpsd();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltrana::platform

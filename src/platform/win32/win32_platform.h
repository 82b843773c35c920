#pragma once
// The Win32 composition of every platform role. Without a registry file the
// discovery reads the system's own HKEY_LOCAL_MACHINE, with the host view's
// entries laid over it where the system has no such key; with --registry FILE
// it reads that file instead, as on Linux.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/device_table.h"
#include "platform/services.h"
#include "platform/simulated_receiver.h"
#include "platform/win32/host_view_win32.h"

namespace veltrana::platform {

struct PlatformOptions {
  std::optional<std::filesystem::path> registryFile;
  std::vector<std::pair<std::u16string, std::string>> extraDevices;  // --device NAME=PATH
  // When set, a receiver inside the program plays it at the device path
  // "sim://track".
  EpochSource simulatedReceiver;
  bool scanHost = true;
  // Where the system's serial ports are read, again at every connect; tests
  // steer it.
  std::function<std::vector<WindowsPort>()> findPorts = findWindowsPorts;
  std::optional<std::string> gpsd;  // --gpsd: "HOST[:PORT]" or "off"
  // Where Linux finds its devices and lock files; Windows has neither.
  std::filesystem::path sysRoot;
  std::filesystem::path devRoot;
  std::filesystem::path lockDir;
};

class Win32Platform {
 public:
  explicit Win32Platform(const PlatformOptions& options);
  ~Win32Platform();
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  Services services(WaitCursor* waitCursor = nullptr);
  DeviceTable& devices();
  Registry& registry();
  const std::vector<std::string>& warnings() const;
  // Reads the system's serial ports again: ports added since appear under
  // their names, ports gone leave, the rest keep theirs. Any thread.
  void refreshHostPorts();
  // Asks the gpsd named by --gpsd or the registry whether it answers and sets
  // the multiplexer keys to match; run before every search.
  void refreshGpsd();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltrana::platform

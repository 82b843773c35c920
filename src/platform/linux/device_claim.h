#pragma once
// Opening a tty as a good neighbour: a device another program has open, has
// locked, or holds in exclusive mode is left alone, whoever we run as. While
// we hold a device we keep a UUCP lock file for it, and the line gets its
// original settings back when our last descriptor of it closes.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/serial.h"

namespace veltrana::platform {

inline constexpr const char* kDefaultLockDir = "/run/lock";

struct DeviceHolder {
  int pid = 0;
  std::string program;  // from /proc/PID/comm; empty when unreadable
};

// Another process with a descriptor of the character device, found as fuser
// finds it (through /proc/*/fd); processes we may not look into are missed.
std::optional<DeviceHolder> otherHolderOf(dev_t device);

// "LCK..ttyUSB0" in lockDir, named after the device's real file name.
std::filesystem::path lockFileFor(const std::filesystem::path& lockDir,
                                  const std::string& devicePath);
// The live process a lock file names; none for no file, a dead PID or ourselves.
std::optional<DeviceHolder> liveLockHolder(const std::filesystem::path& lockFile);

class DeviceClaim {
 public:
  // Every check, then the open (non-blocking, no controlling tty), the shared
  // or exclusive flock, the lock file and, for the first of our descriptors,
  // the line's original settings. Null with failure filled in when refused.
  static std::unique_ptr<DeviceClaim> open(const std::string& path, bool exclusive,
                                           const std::filesystem::path& lockDir,
                                           OpenFailure& failure);
  // The same checks without keeping anything; the line is not touched.
  static OpenFailure check(const std::string& path, const std::filesystem::path& lockDir);

  ~DeviceClaim();
  DeviceClaim(const DeviceClaim&) = delete;
  DeviceClaim& operator=(const DeviceClaim&) = delete;

  int fd() const { return fd_; }

 private:
  DeviceClaim(int fd, dev_t device, bool exclusive)
      : fd_(fd), device_(device), exclusive_(exclusive) {}

  const int fd_;
  const dev_t device_;
  const bool exclusive_;
};

}  // namespace veltrana::platform

/*
 * Answers questions about the running system from /proc, the C library and the environment. Only
 * the OS version is kept here, in atomics, so one thread may set it while another reads. A failed
 * lookup gives an empty path or a default LocalTime, not an error.
 */
#include "platform/linux/system_linux.h"

#include <time.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace veltrana::platform {

OsVersion LinuxSystem::osVersion() { return {major_.load(), minor_.load()}; }

void LinuxSystem::setOsVersion(OsVersion version) {
  major_.store(version.major);
  minor_.store(version.minor);
}

std::filesystem::path LinuxSystem::executablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return path;
}

LocalTime LinuxSystem::localTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (::localtime_r(&now, &parts) == nullptr) return {};
  // tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::filesystem::path LinuxSystem::userStateFolder() {
  const char* xdgStateHome = std::getenv("XDG_STATE_HOME");
  if (xdgStateHome != nullptr && std::filesystem::path(xdgStateHome).is_absolute()) {
    return std::filesystem::path(xdgStateHome) / "veltrana";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "state" / "veltrana";
  }
  return {};
}

}  // namespace veltrana::platform

#include "platform/linux/system_linux.h"

#include <time.h>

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
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace veltrana::platform

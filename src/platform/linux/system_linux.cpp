#include "platform/linux/system_linux.h"

#include <unistd.h>

#include <ctime>
#include <string>

namespace veltrana::platform {

OsVersion LinuxSystem::osVersion() { return {major_.load(), minor_.load()}; }

void LinuxSystem::setOsVersion(OsVersion version) {
  major_.store(version.major);
  minor_.store(version.minor);
}

std::filesystem::path LinuxSystem::executablePath() {
  // readlink does not say when it cut the path short, so grow until it fits.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

LocalTime LinuxSystem::localTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (::localtime_r(&now, &parts) == nullptr) return {};
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace veltrana::platform

#pragma once
#include <atomic>
#include <optional>

#include "platform/system.h"

namespace veltrana::platform {

class Win32System final : public System {
 public:
  // The running Windows version, unless a registry file set one to try.
  OsVersion osVersion() override;
  void setOsVersion(OsVersion version);
  // The running program's own file, however long its path; empty if unknown.
  std::filesystem::path executablePath() override;
  LocalTime localTime() override;
  // %LOCALAPPDATA%\Veltrana, or the system's own local application data
  // folder when the variable is unset or relative.
  std::filesystem::path userStateFolder() override;

  // What the system itself reports, never the compatibility shim's answer.
  static OsVersion runningVersion();

 private:
  std::atomic<bool> overridden_{false};
  std::atomic<std::uint32_t> major_{0};
  std::atomic<std::uint32_t> minor_{0};
};

}  // namespace veltrana::platform

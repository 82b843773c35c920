#pragma once
#include <atomic>

#include "platform/system.h"

namespace veltrana::platform {

class LinuxSystem : public System {
 public:
  // The version the discovery rules are asked about; the default is the
  // handheld release whose rules we follow.
  static constexpr OsVersion kDefaultOsVersion{5, 2};

  OsVersion osVersion() override;
  void setOsVersion(OsVersion version);
  // The running program's own file, however long its path; empty if unknown.
  std::filesystem::path executablePath() override;
  LocalTime localTime() override;
  // $XDG_STATE_HOME/veltrana, or ~/.local/state/veltrana for an unset or
  // relative XDG_STATE_HOME; empty without either.
  std::filesystem::path userStateFolder() override;

 private:
  std::atomic<std::uint32_t> major_{kDefaultOsVersion.major};
  std::atomic<std::uint32_t> minor_{kDefaultOsVersion.minor};
};

}  // namespace veltrana::platform

#pragma once
// Doubles of the machine facts and the wait cursor.
#include <atomic>
#include <filesystem>

#include "platform/system.h"
#include "platform/wait_cursor.h"

namespace veltrana::platform {

class FakeSystem : public System {
 public:
  explicit FakeSystem(OsVersion version = {5, 2}) : version_(version) {}
  void setOsVersion(OsVersion version) { version_ = version; }

  OsVersion osVersion() override { return version_; }
  std::filesystem::path executablePath() override { return "/opt/veltrana/veltrana"; }
  LocalTime localTime() override { return {2026, 12, 15, 19, 30, 0}; }

 private:
  OsVersion version_;
};

class FakeWaitCursor : public WaitCursor {
 public:
  void show() override {
    ++shows;
    ++shown;
  }
  void restore() override {
    ++restores;
    --shown;
  }

  std::atomic<int> shows{0};
  std::atomic<int> restores{0};
  std::atomic<int> shown{0};  // shows not yet restored
};

}  // namespace veltrana::platform

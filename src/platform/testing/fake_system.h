/*
 * A test arranges the answers through setters, and the code under test gets them back as copies
 * through the overridden calls. In FakeSystem one mutex covers both sides, so no caller sees a
 * half-changed path or time. FakeWaitCursor needs no lock because it only moves atomic counters.
 */
#pragma once
// Doubles of the machine facts and the wait cursor.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/system.h"
#include "platform/wait_cursor.h"

namespace veltrana::platform {

// Safe to change from a test while other threads ask.
class FakeSystem : public System {
 public:
  explicit FakeSystem(OsVersion version = {5, 2}) : version_(version) {}

  void setOsVersion(OsVersion version) {
    std::lock_guard lock(mutex_);
    version_ = version;
  }
  void setExecutablePath(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    exe_ = std::move(path);
  }
  void setLocalTime(LocalTime time) {
    std::lock_guard lock(mutex_);
    time_ = time;
  }
  void setUserStateFolder(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    stateFolder_ = std::move(path);
  }

  OsVersion osVersion() override {
    std::lock_guard lock(mutex_);
    return version_;
  }
  std::filesystem::path executablePath() override {
    std::lock_guard lock(mutex_);
    return exe_;
  }
  LocalTime localTime() override {
    std::lock_guard lock(mutex_);
    return time_;
  }
  std::filesystem::path userStateFolder() override {
    std::lock_guard lock(mutex_);
    return stateFolder_;
  }

 private:
  // Guards the four values below; each call locks it once, so two calls in a row may see a change
  // between them.
  std::mutex mutex_;
  OsVersion version_;
  std::filesystem::path exe_ = "/opt/veltrana/veltrana";
  LocalTime time_{2026, 1, 5, 9, 7, 3};
  std::filesystem::path stateFolder_ = "/home/user/.local/state/veltrana";
};

class FakeWaitCursor : public WaitCursor {
 public:
  // The two counters move one after the other, so another thread may briefly see shows raised
  // before shown.
  void show() override {
    ++shows;
    ++shown;
  }
  void restore() override {
    ++restores;
    // A restore without a matching show takes this below zero, which makes the imbalance visible.
    --shown;
  }

  std::atomic<int> shows{0};
  std::atomic<int> restores{0};
  std::atomic<int> shown{0};  // shows not yet restored
};

}  // namespace veltrana::platform

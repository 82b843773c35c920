#include "platform/testing/fake_clock.h"

#include <utility>

namespace veltrana::platform {

bool FakeClock::sleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
  std::function<void(std::chrono::milliseconds)> hook;
  {
    std::lock_guard lock(mutex_);
    total_ += duration;
    ++count_;
    if (durations_.size() < kKeptDurations) durations_.push_back(duration);
    hook = onSleep_;
  }
  if (hook) hook(duration);
  return !stop.stop_requested();
}

std::chrono::milliseconds FakeClock::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::size_t FakeClock::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::vector<std::chrono::milliseconds> FakeClock::durations() const {
  std::lock_guard lock(mutex_);
  return durations_;
}

void FakeClock::setOnSleep(std::function<void(std::chrono::milliseconds)> hook) {
  std::lock_guard lock(mutex_);
  onSleep_ = std::move(hook);
}

}  // namespace veltrana::platform

/*
 * A clock for tests in which sleeping adds to a counter instead of taking time. sleepFor records
 * the request, runs the hook, and returns at once unless holdSleeps is in force; then it waits for
 * endSleeps or a stop. One mutex guards the state shared by sleepers and the test.
 */
#include "platform/testing/fake_clock.h"

#include <utility>

namespace veltrana::platform {

bool FakeClock::sleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
  std::function<void(std::chrono::milliseconds)> hook;
  std::uint64_t ended = 0;
  {
    std::lock_guard lock(mutex_);
    total_ += duration;
    ++count_;
    if (durations_.size() < kKeptDurations) durations_.push_back(duration);
    hook = onSleep_;
    // Noted before the hook runs, so that an endSleeps called from the hook ends this very sleep.
    ended = ended_;
  }
  // Called without the lock, so the hook may use this clock; now() already includes the duration.
  if (hook) hook(duration);
  std::unique_lock lock(mutex_);
  // Polled rather than woken through a stop callback, which mingw-w64's
  // libstdc++ can deadlock on (see platform/win32/stop_wait.h).
  while (holding_ && ended_ == ended && !stop.stop_requested()) {
    woken_.wait_for(lock, std::chrono::milliseconds(5));
  }
  return !stop.stop_requested();
}

std::chrono::steady_clock::time_point FakeClock::now() const {
  std::lock_guard lock(mutex_);
  // A 20 ms sleep and a 100 ms advance put now at 120 ms, while total stays at 20.
  return std::chrono::steady_clock::time_point{} + total_ + advanced_;
}

void FakeClock::advance(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  advanced_ += duration;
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

void FakeClock::holdSleeps() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void FakeClock::endSleeps() {
  {
    std::lock_guard lock(mutex_);
    // Releases only the sleeps under way: holding_ stays set, so later ones are held again.
    ++ended_;
  }
  woken_.notify_all();
}

}  // namespace veltrana::platform

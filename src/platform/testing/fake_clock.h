#pragma once
// A Clock that never waits unless told to: each sleep returns at once and is
// recorded, so tests can check the timing a loop asks for without spending
// it. Its time moves only by the sleeps and by advance(). Held, every sleep lasts until its sleeper
// is asked to stop or the test ends the sleeps under way.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace veltrana::platform {

class FakeClock : public Clock {
 public:
  // Only the first durations are kept one by one so a long-running loop
  // cannot grow the record without end; the count and total are exact.
  static constexpr std::size_t kKeptDurations = 100000;

  bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop = {}) override;
  std::chrono::steady_clock::time_point now() const override;
  void advance(std::chrono::milliseconds duration);

  std::chrono::milliseconds total() const;
  std::size_t count() const;
  std::vector<std::chrono::milliseconds> durations() const;
  // Runs on the sleeping thread at every sleep, before the stop check.
  void setOnSleep(std::function<void(std::chrono::milliseconds)> hook);
  // Sleeps from now on last until a stop request or endSleeps().
  void holdSleeps();
  // The sleeps under way end as if their time were up.
  void endSleeps();

 private:
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  std::chrono::milliseconds total_{0};
  std::chrono::milliseconds advanced_{0};
  std::size_t count_ = 0;
  std::vector<std::chrono::milliseconds> durations_;
  std::function<void(std::chrono::milliseconds)> onSleep_;
  bool holding_ = false;
  std::uint64_t ended_ = 0;
};

}  // namespace veltrana::platform

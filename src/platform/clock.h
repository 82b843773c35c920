#pragma once
// Sleeps and the time go through here so tests can run the reader's timing
// without waiting.
#include <chrono>
#include <stop_token>

namespace veltrana::platform {

// The longest run a command line may ask for (--seconds): a leap year, far
// beyond any session and well inside every duration's range.
inline constexpr std::chrono::seconds kLongestRun{86400 * 366};

class Clock {
 public:
  virtual ~Clock() = default;
  // Returns false when stop was requested before the time was up.
  virtual bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop = {}) = 0;
  // Monotonic: only differences between two readings mean anything.
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

}  // namespace veltrana::platform

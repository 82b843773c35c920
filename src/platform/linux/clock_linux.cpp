#include "platform/linux/clock_linux.h"

#include <condition_variable>
#include <mutex>

namespace veltrana::platform {

bool SteadyClock::sleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (duration.count() <= 0) return true;
  std::mutex mutex;
  std::condition_variable_any wakeUp;
  std::unique_lock lock(mutex);
  // Nothing but the stop request ever ends the wait early.
  wakeUp.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace veltrana::platform

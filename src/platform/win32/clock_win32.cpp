/*
 * Sleeps towards a steady-clock deadline in slices of at most kStopPollMs, checking for a stop
 * before each.
 */
#include "platform/win32/clock_win32.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/stop_wait.h"

namespace veltrana::platform {

bool Win32Clock::sleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + duration;
  while (!stop.stop_requested()) {
    // Rounded up, so 0.4 ms left still sleeps 1 ms instead of ending early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return true;
    ::Sleep(static_cast<DWORD>(std::min<long long>(left.count(), kStopPollMs)));
  }
  return false;
}

}  // namespace veltrana::platform

#include "platform/win32/clock_win32.h"

#include <windows.h>

#include <algorithm>

namespace veltrana::platform {

bool Win32Clock::sleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (duration.count() <= 0) return true;
  HANDLE woken = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (woken == nullptr) return false;
  {
    std::stop_callback onStop(stop, [woken] { ::SetEvent(woken); });
    // INFINITE is 0xFFFFFFFF: longer sleeps wait in slices below it.
    auto left = duration;
    const auto slice = std::chrono::milliseconds(INFINITE - 1);
    while (left.count() > 0 && !stop.stop_requested()) {
      const auto part = std::min(left, slice);
      if (::WaitForSingleObject(woken, static_cast<DWORD>(part.count())) == WAIT_OBJECT_0) break;
      left -= part;
    }
  }
  ::CloseHandle(woken);
  return !stop.stop_requested();
}

}  // namespace veltrana::platform

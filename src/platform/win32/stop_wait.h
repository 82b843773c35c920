#pragma once
// Waits that a stop request ends, without std::stop_callback: with the
// libstdc++ of mingw-w64 (no futex), destroying a callback while a stop
// request runs it on another thread can deadlock in the semaphore it waits
// on. Polling the token in short slices costs a few wake-ups instead.
#include <windows.h>

#include <algorithm>
#include <stop_token>

namespace veltrana::platform {

inline constexpr DWORD kStopPollMs = 20;

enum class StopWait { Signalled, TimedOut, Stopped };

// limitMs may be INFINITE. A wait that fails counts as signalled, so the
// caller asks the object itself what happened.
inline StopWait waitUnlessStopped(HANDLE event, DWORD limitMs, const std::stop_token& stop) {
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    if (stop.stop_requested()) return StopWait::Stopped;
    DWORD slice = kStopPollMs;
    if (limitMs != INFINITE) {
      const ULONGLONG spent = ::GetTickCount64() - start;
      if (spent >= limitMs) return StopWait::TimedOut;
      slice = static_cast<DWORD>(std::min<ULONGLONG>(kStopPollMs, limitMs - spent));
    }
    if (::WaitForSingleObject(event, slice) != WAIT_TIMEOUT) return StopWait::Signalled;
  }
}

}  // namespace veltrana::platform

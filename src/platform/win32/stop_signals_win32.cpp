#include <windows.h>

#include <mutex>
#include <utility>

#include "platform/stop_signals.h"

namespace veltrana::platform {
namespace {

// Ctrl+C and Ctrl+Break come on a thread the system starts for each one.
std::mutex watchMutex;
std::function<void()> watchAction;

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard lock(watchMutex);
  if (!watchAction) return FALSE;
  watchAction();
  return TRUE;
}

class Win32StopSignalWatch final : public StopSignalWatch {
 public:
  ~Win32StopSignalWatch() override {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    // Waits for a handler that is running.
    std::lock_guard lock(watchMutex);
    watchAction = nullptr;
  }
};

}  // namespace

std::unique_ptr<StopSignalWatch> watchStopSignals(std::function<void()> onSignal) {
  {
    std::lock_guard lock(watchMutex);
    if (watchAction) return nullptr;  // one watch at a time
    watchAction = std::move(onSignal);
  }
  if (!::SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    std::lock_guard lock(watchMutex);
    watchAction = nullptr;
    return nullptr;
  }
  return std::make_unique<Win32StopSignalWatch>();
}

}  // namespace veltrana::platform

#pragma once
// SIGINT and SIGTERM as a request to stop the program, taken on a thread of
// its own that sleeps until one comes, rather than by whichever thread they
// happen to interrupt.
#include <functional>
#include <memory>

namespace veltrana::platform {

class StopSignalWatch {
 public:
  virtual ~StopSignalWatch() = default;  // stops watching and joins its thread
};

// Blocks both signals in the calling thread and in every thread it starts
// afterwards, so call it before starting any. onSignal runs on the watching
// thread for each signal. Null when the signals cannot be watched; they then
// keep their usual effect.
std::unique_ptr<StopSignalWatch> watchStopSignals(std::function<void()> onSignal);

}  // namespace veltrana::platform

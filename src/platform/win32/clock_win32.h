#pragma once
#include "platform/clock.h"

namespace veltrana::platform {

// Real time; a stop request ends a sleep within one poll slice (stop_wait.h).
class Win32Clock final : public Clock {
 public:
  bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop = {}) override;
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace veltrana::platform

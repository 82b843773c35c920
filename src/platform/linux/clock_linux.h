#pragma once
#include "platform/clock.h"

namespace veltrana::platform {

// Real time on the monotonic clock; a stop request cuts the sleep short.
class SteadyClock : public Clock {
 public:
  bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop = {}) override;
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace veltrana::platform

#pragma once
#include "platform/clock.h"

namespace veltrana::platform {

// Real time on the monotonic clock; a stop request cuts the sleep short.
class SteadyClock : public Clock {
 public:
  bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop = {}) override;
};

}  // namespace veltrana::platform

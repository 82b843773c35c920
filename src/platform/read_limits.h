#pragma once
// How a read of the serial role gives up, shared by every transport: the
// millisecond time-outs of Timeouts turned into deadlines.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/serial.h"

namespace veltrana::platform::reading {

using SteadyTime = std::chrono::steady_clock::time_point;

// Worked out once at the start of a read.
struct ReadLimits {
  bool returnAtOnce = false;  // take what is there, never wait
  bool anyByteEnds = false;   // the first bytes end the read
  std::optional<std::chrono::milliseconds> interval;
  std::chrono::milliseconds total{0};
};

// longestMs bounds a read whose time-outs set no total limit.
ReadLimits limitsFor(const Timeouts& timeouts, std::size_t requested, std::uint32_t longestMs);

// Whole milliseconds left until deadline, rounded up; 0 once it passed.
int millisecondsUntil(SteadyTime deadline);

}  // namespace veltrana::platform::reading

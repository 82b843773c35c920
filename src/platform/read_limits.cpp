/*
 * Turns serial time-out settings into the limits of one read, and a deadline into a wait length.
 * The largest 32-bit interval marks two special modes, which must be recognised before the general
 * sum is formed.
 */
#include "platform/read_limits.h"

#include <algorithm>
#include <limits>

namespace veltrana::platform::reading {

namespace {
constexpr std::uint32_t kMaxValue = std::numeric_limits<std::uint32_t>::max();
}  // namespace

ReadLimits limitsFor(const Timeouts& t, std::size_t requested, std::uint32_t longestMs) {
  ReadLimits limits;
  if (t.readInterval == kMaxValue && t.readTotalMultiplier == 0 && t.readTotalConstant == 0) {
    limits.returnAtOnce = true;
    return limits;
  }
  if (t.readInterval == kMaxValue && t.readTotalMultiplier == kMaxValue &&
      t.readTotalConstant != 0 && t.readTotalConstant != kMaxValue) {
    limits.anyByteEnds = true;
    limits.total = std::chrono::milliseconds(t.readTotalConstant);
    return limits;
  }
  if (t.readInterval != 0 && t.readInterval != kMaxValue) {
    limits.interval = std::chrono::milliseconds(t.readInterval);
  }
  // Summed in 64 bits because the product can pass 32. Multiplier 2, constant 100 and 50 requested
  // bytes give 200 ms; a sum of zero means no total limit, so longestMs takes over.
  const std::uint64_t total =
      std::uint64_t{t.readTotalMultiplier} * requested + t.readTotalConstant;
  limits.total = std::chrono::milliseconds(total == 0 ? longestMs : total);
  return limits;
}

int millisecondsUntil(SteadyTime deadline) {
  // Rounding up turns a remaining 0.3 ms into 1, so a caller does not get 0 before the deadline.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max()));
}

}  // namespace veltrana::platform::reading

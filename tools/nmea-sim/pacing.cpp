#include "pacing.h"

#include <algorithm>

namespace veltrana::sim {

Pacer::Pacer(SimClock::time_point start, std::uint32_t baud, double epochsPerSecond)
    : lineFree_(start),
      epochStart_(start),
      perByte_(std::chrono::nanoseconds(10'000'000'000LL / std::max<std::uint32_t>(baud, 1))),
      perEpoch_(epochsPerSecond > 0.0
                    ? std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / epochsPerSecond))
                    : std::chrono::nanoseconds(0)) {}

SimClock::time_point Pacer::afterSending(std::size_t bytes) {
  lineFree_ += perByte_ * static_cast<std::int64_t>(bytes);
  return lineFree_;
}

SimClock::time_point Pacer::nextEpoch() {
  // An epoch that took longer than its slot pushes the next one back rather
  // than bunching the following ones together.
  epochStart_ = std::max(epochStart_ + perEpoch_, lineFree_);
  lineFree_ = epochStart_;
  return epochStart_;
}

}  // namespace veltrana::sim

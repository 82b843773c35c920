#pragma once
// When the next bytes may go out: the line's own speed (10 bits a byte) and
// the receiver's epoch rate, on a schedule that does not drift.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace veltrana::sim {

using SimClock = std::chrono::steady_clock;

class Pacer {
 public:
  // epochsPerSecond 0: epochs follow each other as fast as the line allows.
  Pacer(SimClock::time_point start, std::uint32_t baud, double epochsPerSecond);

  // When the line is free after sending `bytes` more.
  SimClock::time_point afterSending(std::size_t bytes);
  // When the next epoch may begin; called once an epoch was sent.
  SimClock::time_point nextEpoch();

 private:
  SimClock::time_point lineFree() const;

  // Counted from a base rather than summed per byte, so rounding never drifts.
  SimClock::time_point base_;
  std::uint64_t bytesSinceBase_ = 0;
  SimClock::time_point epochStart_;
  std::uint32_t baud_;
  std::chrono::nanoseconds perEpoch_;
};

}  // namespace veltrana::sim

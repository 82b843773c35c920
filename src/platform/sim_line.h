#pragma once
// A simulated receiver's line, for nmea-sim's pseudo-terminal and the
// in-program receiver alike: when the next bytes may go out, and what a
// receiver at another rate than the reader's looks like.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace veltrana::sim {

using SimClock = std::chrono::steady_clock;

// When the next bytes may go out: the line's own speed (10 bits a byte) and
// the receiver's epoch rate, on a schedule that does not drift.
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

// Bytes of the given length as a receiver at the wrong rate produces them;
// they never contain a '$', so nothing in them can pass for a sentence.
std::string lineNoise(std::size_t length, std::mt19937& random);

// Whether two rates talk to each other: within 2 %, as with real UARTs.
bool ratesMatch(std::uint32_t ours, std::uint32_t theirs);

}  // namespace veltrana::sim

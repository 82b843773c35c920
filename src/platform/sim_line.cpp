/*
 * Computes when a simulated serial line may send, and what a mismatched reader hears. Pacer counts
 * the bytes since the current epoch began and derives each time from that count; nextEpoch then
 * starts a new count.
 */
#include "platform/sim_line.h"

#include <algorithm>
#include <cmath>

namespace veltrana::sim {

Pacer::Pacer(SimClock::time_point start, std::uint32_t baud, double epochsPerSecond)
    : base_(start),
      epochStart_(start),
      baud_(std::max<std::uint32_t>(baud, 1)),
      perEpoch_(epochsPerSecond > 0.0
                    ? std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / epochsPerSecond))
                    : std::chrono::nanoseconds(0)) {}

SimClock::time_point Pacer::lineFree() const {
  // Ten bits of 1e9 ns each, over the baud rate. At 4800 baud 3 bytes give 6,250,000 ns, where
  // three rounded bytes would give 6,249,999.
  const auto bitTimes = static_cast<std::int64_t>(bytesSinceBase_ * 10'000'000'000ULL / baud_);
  return base_ + std::chrono::nanoseconds(bitTimes);
}

SimClock::time_point Pacer::afterSending(std::size_t bytes) {
  bytesSinceBase_ += bytes;
  return lineFree();
}

SimClock::time_point Pacer::nextEpoch() {
  // An epoch that took longer than its slot pushes the next one back rather
  // than bunching the following ones together.
  epochStart_ = std::max(epochStart_ + perEpoch_, lineFree());
  // Only now may the base move: lineFree above still needed the old count. At 4800 baud with one
  // epoch a second, 600 bytes take 1.25 s, so the next epoch starts there.
  base_ = epochStart_;
  bytesSinceBase_ = 0;
  return epochStart_;
}

std::string lineNoise(std::size_t length, std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 254);
  std::string noise(length, '\0');
  for (char& c : noise) {
    int value = byte(random);
    if (value >= '$') ++value;  // skips '$', keeps the rest uniform
    c = static_cast<char>(value);
  }
  return noise;
}

bool ratesMatch(std::uint32_t ours, std::uint32_t theirs) {
  // Doubles keep the difference from wrapping below zero. The margin comes from ours: at 4800 it
  // is 96, so 4704 to 4896 match.
  return std::fabs(static_cast<double>(theirs) - ours) <= ours * 0.02;
}

}  // namespace veltrana::sim

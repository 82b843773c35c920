#pragma once
// The sentences framed in the last two seconds and how many of them failed
// their checksum. A receiver or a line that garbles now and then stays
// healthy; one that garbles more than a quarter of what it sends is sick.
#include <array>
#include <chrono>
#include <cstdint>

namespace veltrana {

class ChecksumWindow {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // Counted in tenths of a second: the span's oldest tenth drops out whole.
  using Tenths = std::chrono::duration<std::int64_t, std::deci>;
  static constexpr Tenths kSpan{20};

  struct Counts {
    std::uint32_t framed = 0;
    std::uint32_t failed = 0;
    bool operator==(const Counts&) const = default;
  };

  void add(Time when, std::uint32_t passed, std::uint32_t failed);
  // What arrived in the span that ends at now.
  Counts counts(Time now) const;
  void clear() { slices_ = {}; }

  static bool sick(const Counts& counts) {
    return std::uint64_t{counts.failed} * 4 > counts.framed;
  }

 private:
  struct Slice {
    std::int64_t tenth = -1;  // which tenth of a second it counts; -1: none yet
    Counts counts;
  };
  std::array<Slice, static_cast<std::size_t>(kSpan.count())> slices_{};
};

}  // namespace veltrana

/*
 * Counts sentences in a ring of twenty slices, one per tenth of a second; stale slices are
 * recognised by the tenth they carry, not cleared as time passes.
 */
#include "receiver/checksum_window.h"

namespace veltrana {
namespace {

std::int64_t tenthOf(ChecksumWindow::Time when) {
  return std::chrono::floor<ChecksumWindow::Tenths>(when.time_since_epoch()).count();
}

std::size_t slotOf(std::int64_t tenth) {
  const std::int64_t span = ChecksumWindow::kSpan.count();
  // % keeps the sign: tenth -1 gives -1, and adding the span makes it slot 19.
  return static_cast<std::size_t>(((tenth % span) + span) % span);
}

}  // namespace

void ChecksumWindow::add(Time when, std::uint32_t passed, std::uint32_t failed) {
  const std::int64_t tenth = tenthOf(when);
  Slice& slice = slices_[slotOf(tenth)];
  // Tenth 25 shares slot 5 with tenth 5, whose counts must go first.
  if (slice.tenth != tenth) slice = {tenth, {}};
  slice.counts.framed += passed + failed;
  slice.counts.failed += failed;
}

ChecksumWindow::Counts ChecksumWindow::counts(Time now) const {
  const std::int64_t newest = tenthOf(now);
  Counts total;
  for (const Slice& slice : slices_) {
    if (slice.tenth < 0 || slice.tenth > newest || slice.tenth <= newest - kSpan.count()) continue;
    total.framed += slice.counts.framed;
    total.failed += slice.counts.failed;
  }
  return total;
}

}  // namespace veltrana

/*
 * Turns epochs into track points and decides where segments begin. An epoch passes from take()
 * through trackPointOf() to emit(), which calls the sink; a point with only a time of day waits in
 * held_ until a later epoch brings a date, the queue overflows or finish() is called. fixLost_ and
 * previous_ carry state between epochs, so the result depends on their order, and finish() comes
 * last.
 */
#include "receiver/track.h"

#include <utility>

namespace veltrana {
namespace {

using nmea::kMillisecondsPerDay;
using nmea::TimeOfDay;

// A time of day this far above the one after it was the day before.
constexpr TimeOfDay kMidnightJump = kMillisecondsPerDay / 2;

}  // namespace

TrackPoint trackPointOf(const GnssEpoch& epoch) {
  TrackPoint point;
  point.latitude = epoch.latitude.value_or(0.0);
  point.longitude = epoch.longitude.value_or(0.0);
  point.time = epoch.time;
  point.timeOfDay = epoch.timeOfDay;
  point.altitude = epoch.altitude;
  point.geoidSeparation = epoch.geoidSeparation;
  point.speed = epoch.speed;
  point.course = epoch.course;
  point.fix = epoch.fixKind;
  point.satellites = epoch.reportedUsed;
  // A count of zero here leaves satellites unset rather than reporting none used.
  if (!point.satellites && epoch.used > 0) point.satellites = epoch.used;
  point.hdop = epoch.hdop;
  point.vdop = epoch.vdop;
  point.pdop = epoch.pdop;
  return point;
}

TrackBuilder::TrackBuilder(Options options, PointSink sink)
    : options_(options), sink_(std::move(sink)) {}

void TrackBuilder::take(const GnssEpoch& epoch) {
  // Done before the fix check, so a dated epoch without a fix can still date the held points.
  if (epoch.time && epoch.dateOwn && !held_.empty()) backfillHeld(*epoch.time);
  if (!epoch.fix) {
    fixLost_ = true;
    return;
  }
  const bool afterFixLoss = std::exchange(fixLost_, false);
  const TrackPoint point = trackPointOf(epoch);
  if (!point.time && point.timeOfDay) {
    held_.push_back({point, afterFixLoss});
    if (held_.size() > options_.maxHeldPoints) {
      emit(held_.front().point, held_.front().afterFixLoss);
      held_.pop_front();
    }
    return;
  }
  emit(point, afterFixLoss);
}

// The held points came before the first date, in order: going back from it,
// each time of day above the one after it is a day earlier.
void TrackBuilder::backfillHeld(std::int64_t time) {
  std::int64_t day = time - time % kMillisecondsPerDay;
  TimeOfDay after = static_cast<TimeOfDay>(time % kMillisecondsPerDay);
  for (auto held = held_.rbegin(); held != held_.rend(); ++held) {
    const TimeOfDay timeOfDay = *held->point.timeOfDay;
    // Held 23:59:59 before 00:00:01: 86399000 exceeds 1000 + 43200000, so the point falls on the
    // previous day.
    if (timeOfDay > after + kMidnightJump) day -= kMillisecondsPerDay;
    held->point.time = day + timeOfDay;
    after = timeOfDay;
  }
  for (const Held& held : held_) emit(held.point, held.afterFixLoss);
  held_.clear();
}

void TrackBuilder::emit(const TrackPoint& point, bool afterFixLoss) {
  bool starts = !previous_ || afterFixLoss;
  if (!starts) {
    std::optional<std::int64_t> gap;
    if (point.time && previous_->time) {
      gap = *point.time - *previous_->time;
    } else if (point.timeOfDay && previous_->timeOfDay) {
      // Wraps at midnight: from 86399000 to 1000 the gap is 2000 ms.
      gap = (*point.timeOfDay - *previous_->timeOfDay + kMillisecondsPerDay) % kMillisecondsPerDay;
    }
    // With no comparable times the gap is unknown and the segment goes on.
    starts = gap && (*gap < 0 || *gap > options_.maxGapMilliseconds);
  }
  previous_ = point;
  sink_(point, starts);
}

void TrackBuilder::finish() {
  for (const Held& held : held_) emit(held.point, held.afterFixLoss);
  held_.clear();
}

}  // namespace veltrana

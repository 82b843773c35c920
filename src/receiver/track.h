#pragma once
// A track from the receiver's epochs: one point for each epoch with a fix,
// dated once a date is known, split into segments where the fix was lost or
// time jumped.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "receiver/gnss_epoch.h"

namespace veltrana {

struct TrackPoint {
  double latitude = 0.0;
  double longitude = 0.0;
  // Milliseconds since 1970-01-01 UTC when the date is known; otherwise only
  // the time of day is.
  std::optional<std::int64_t> time;
  std::optional<nmea::TimeOfDay> timeOfDay;
  std::optional<double> altitude;
  std::optional<double> geoidSeparation;
  std::optional<double> speed;   // metres per second
  std::optional<double> course;  // degrees true
  FixKind fix = FixKind::Unknown;
  std::optional<int> satellites;
  std::optional<double> hdop;
  std::optional<double> vdop;
  std::optional<double> pdop;
};

class TrackBuilder {
 public:
  struct Options {
    // Points further apart than this start a new segment.
    std::int64_t maxGapMilliseconds = 5000;
    // Points waiting for the first date are held up to this count; older
    // ones then go out with only their time of day.
    std::size_t maxHeldPoints = 65536;
  };
  // Called with each point in order; startsSegment for the first of each.
  using PointSink = std::function<void(const TrackPoint&, bool startsSegment)>;

  TrackBuilder(Options options, PointSink sink);

  void take(const GnssEpoch& epoch);
  // Lets out points still waiting for a date.
  void finish();

 private:
  struct Held {
    TrackPoint point;
    bool afterFixLoss;
  };

  void backfillHeld(std::int64_t time);
  void emit(const TrackPoint& point, bool afterFixLoss);

  Options options_;
  PointSink sink_;
  std::deque<Held> held_;
  bool fixLost_ = false;  // since the last point
  std::optional<TrackPoint> previous_;
};

// A track's point of an epoch with a fix.
TrackPoint trackPointOf(const GnssEpoch& epoch);

}  // namespace veltrana

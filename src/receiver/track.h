#pragma once
// A track from a stream of verified sentences: the sentences of one epoch
// (one time of day) become one point, dated from RMC or ZDA, split into
// segments where the fix was lost or time jumped.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

#include "receiver/nmea_decoders.h"

namespace veltrana {

enum class FixKind : std::uint8_t { Unknown, None, TwoD, ThreeD, Differential, Pps };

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

// Milliseconds since 1970-01-01 of midnight UTC on date.
std::int64_t midnightOf(const nmea::Date& date);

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

  void take(std::string_view sentence);
  // Ends the last epoch and lets out points still waiting for a date.
  void finish();

 private:
  struct Epoch {
    std::optional<nmea::TimeOfDay> time;
    std::optional<nmea::Gga> gga;
    std::optional<nmea::Rmc> rmc;
    std::optional<nmea::Gns> gns;
    std::optional<nmea::Gll> gll;
    std::optional<nmea::Vtg> vtg;
    std::optional<nmea::Date> date;
    std::optional<nmea::FixMode> mode;
    std::optional<double> pdop, hdop, vdop;
    // Satellites in use over every GSA of the epoch, system and number in
    // one key: a satellite in two GSAs (two signals) counts once.
    std::array<std::uint32_t, 64> used{};
    std::size_t usedCount = 0;
    bool any = false;  // some sentence belongs to it
    bool hasKind(std::string_view kind) const;
  };
  struct Held {
    TrackPoint point;
    bool afterFixLoss;
  };

  // Closes the epoch under way when a sentence of kind at time belongs to
  // the next one.
  void beginSentence(std::string_view kind, std::optional<nmea::TimeOfDay> time);
  void closeEpoch();
  void advanceDate(const Epoch& epoch);
  std::optional<TrackPoint> pointOf(const Epoch& epoch) const;
  void backfillHeld(std::int64_t midnight, nmea::TimeOfDay timeOfDay);
  void emit(const TrackPoint& point, bool afterFixLoss);
  void takeGsa(const nmea::Gsa& gsa, std::string_view talker);

  Options options_;
  PointSink sink_;
  Epoch epoch_;
  // The day of the last dated epoch and its time of day.
  std::optional<std::int64_t> midnight_;
  nmea::TimeOfDay lastTimeOfDay_ = 0;
  std::deque<Held> held_;
  bool fixLost_ = false;  // since the last point
  std::optional<TrackPoint> previous_;
};

}  // namespace veltrana

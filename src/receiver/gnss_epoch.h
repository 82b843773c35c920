#pragma once
// Everything a receiver says in one epoch (the sentences of one time of day):
// fix, time, motion, precision and the satellites of every system. The
// tracker takes verified sentences one by one and lets out each epoch when
// it is complete; it holds no thread, allocates nothing per sentence and
// keeps its tables at a fixed size.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "receiver/nmea_decoders.h"

namespace veltrana {

enum class GnssSystem : std::uint8_t {
  Unknown = 0,
  Gps = 1,
  Glonass = 2,
  Galileo = 3,
  BeiDou = 4,
  Qzss = 5,
  NavIC = 6,
  Sbas = 7,
};
inline constexpr std::size_t kGnssSystems = 8;

// "GP", "GL", "GA", "GB", "GQ", "GI", "SB"; empty when unknown.
std::string_view systemCode(GnssSystem system);
// The system a talker speaks for; Unknown for GN and the rest.
GnssSystem systemOfTalker(std::string_view talker);
// The system of a satellite number in the combined numbering that receivers
// use before NMEA 4.10 (GPS 1-32, SBAS 33-64, GLONASS 65-96...).
GnssSystem systemOfCombinedId(int id);

enum class FixKind : std::uint8_t { Unknown, None, TwoD, ThreeD, Differential, Pps };
// The names GPX gives them: none, 2d, 3d, dgps, pps; empty when not known.
std::string_view fixName(FixKind fix);

struct Satellite {
  static constexpr std::size_t kMaxSignals = 16;  // NMEA 4.10 signal IDs 0-F
  GnssSystem system = GnssSystem::Unknown;
  std::uint16_t id = 0;
  // The system whose GSV names it: GPS's also names SBAS satellites.
  GnssSystem reportedBy = GnssSystem::Unknown;
  std::optional<std::int16_t> elevation;  // degrees
  std::optional<std::int16_t> azimuth;    // degrees true, 0-359
  std::optional<std::int16_t> snr;        // dB-Hz, the best of its signals
  bool used = false;
  std::uint16_t signals = 0;                         // bit n: seen on signal ID n
  std::array<std::int8_t, kMaxSignals> signalSnr{};  // -1: no value
  std::uint64_t lastSeen = 0;                        // epoch number
};

struct GnssEpoch {
  static constexpr std::size_t kMaxSatellites = 96;

  std::uint64_t number = 0;  // 1 for the first epoch let out
  std::optional<nmea::TimeOfDay> timeOfDay;
  // Milliseconds since 1970-01-01 UTC, once a date is known: from RMC or
  // ZDA, carried over midnight.
  std::optional<std::int64_t> time;
  bool dateOwn = false;  // the date came with this epoch, not carried over

  bool fix = false;  // a measured position: not dead reckoning, manual or simulated
  FixKind fixKind = FixKind::Unknown;
  std::optional<nmea::Quality> quality;
  std::optional<nmea::FixMode> mode;  // GSA's
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> altitude;  // metres above mean sea level
  std::optional<double> geoidSeparation;
  std::optional<double> speed;   // metres per second
  std::optional<double> course;  // degrees true
  std::optional<double> magneticVariation;
  std::optional<double> hdop;
  std::optional<double> vdop;
  std::optional<double> pdop;
  std::optional<int> reportedUsed;  // GGA's or GNS's own count
  int used = 0;                     // satellites used, each counted once
  int visible = 0;                  // satellites in view over every system
  std::array<int, kGnssSystems> usedBySystem{};
  std::array<int, kGnssSystems> visibleBySystem{};

  std::array<Satellite, kMaxSatellites> satellites{};
  std::size_t satelliteCount = 0;

  // 1 no fix, 2, 3: GSA's mode when sent, else what the fix implies.
  int modeNumber() const;
  // Every value back to unknown; the satellites stay. Cheaper than a new
  // epoch, whose table would be cleared and copied.
  void clearValues();
};

class GnssTracker {
 public:
  // A satellite no GSV has named for this many epochs leaves the table.
  static constexpr std::uint64_t kSatelliteLifetime = 5;

  using EpochSink = std::function<void(const GnssEpoch&)>;
  explicit GnssTracker(EpochSink sink = {}) : sink_(std::move(sink)) {}

  void take(std::string_view sentence);
  // Lets out the epoch under way, if any.
  void finish() { closeEpoch(); }

  // The last epoch let out, or the one under way once its usual last
  // sentence came.
  const GnssEpoch& latest() const { return latest_; }
  // The epoch under way as it stands.
  GnssEpoch current() const { return compose(); }
  // Counts the changes of latest().
  std::uint64_t publications() const { return publications_; }

 private:
  // A satellite as one part of a GSV group names it.
  struct Seen {
    GnssSystem system;
    std::uint16_t id;
    std::optional<std::int16_t> elevation, azimuth, snr;
  };
  struct GsvGroup {
    GnssSystem system = GnssSystem::Unknown;
    int signal = 0;
    int total = 0;
    int next = 1;                        // the part expected next
    std::array<Seen, 9 * 4> satellites;  // nine parts at most; only count are set
    std::size_t count = 0;
  };

  void beginSentence(std::uint32_t key, std::optional<nmea::TimeOfDay> time);
  void endSentence(std::uint32_t key, bool endsGroup);
  void closeEpoch();
  void takeGsa(const nmea::Gsa& gsa, std::string_view talker);
  std::optional<int> takeGsv(const nmea::SentenceFields& fields, std::string_view talker);
  void commitGroup(const GsvGroup& group);
  Satellite* findSatellite(GnssSystem system, std::uint16_t id);
  std::optional<std::int64_t> midnightOfEpoch() const;
  void pruneSatellites(GnssEpoch& epoch) const;
  void composeInto(GnssEpoch& epoch) const;
  GnssEpoch compose() const {
    GnssEpoch epoch;
    composeInto(epoch);
    return epoch;
  }
  void publish() {
    composeInto(latest_);
    ++publications_;
    unpublished_ = false;
  }
  void finishEpochFields(GnssEpoch& epoch) const;

  EpochSink sink_;
  GnssEpoch latest_;
  std::uint64_t publications_ = 0;
  GnssEpoch working_;
  std::uint64_t epochs_ = 0;
  bool open_ = false;         // some sentence belongs to the epoch under way
  bool unpublished_ = false;  // a sentence came since latest_ was made
  std::uint32_t kinds_ = 0;   // bit per sentence kind seen in it
  std::uint32_t lastKey_ = 0;
  std::uint32_t enderKey_ = 0;  // the sentence that ended the last epoch
  std::optional<std::int64_t> midnight_;
  nmea::TimeOfDay lastTimeOfDay_ = 0;
  // Satellites in use over every GSA of the epoch, system and number in one key.
  std::array<std::uint32_t, GnssEpoch::kMaxSatellites> usedKeys_{};
  std::size_t usedCount_ = 0;
  std::array<GsvGroup, 4> groups_{};  // parts under way, one per system and signal
  // The sentences of the epoch under way.
  std::optional<nmea::Gga> gga_;
  std::optional<nmea::Rmc> rmc_;
  std::optional<nmea::Gns> gns_;
  std::optional<nmea::Gll> gll_;
  std::optional<nmea::Vtg> vtg_;
  std::optional<nmea::Date> epochDate_;
};

// Milliseconds since 1970-01-01 of midnight UTC on date.
std::int64_t midnightOf(const nmea::Date& date);

}  // namespace veltrana

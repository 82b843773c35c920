#include "receiver/track.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace veltrana {
namespace {

using nmea::kMillisecondsPerDay;
using nmea::TimeOfDay;

// A time of day this far below the last one is the next day, not a step back.
constexpr TimeOfDay kMidnightJump = kMillisecondsPerDay / 2;

int systemOfTalker(std::string_view talker) {
  if (talker == "GP") return 1;
  if (talker == "GL") return 2;
  if (talker == "GA") return 3;
  if (talker == "GB" || talker == "BD") return 4;
  if (talker == "GQ" || talker == "QZ") return 5;
  if (talker == "GI") return 6;
  return 0;  // GN before NMEA 4.10: the numbers themselves tell the systems apart
}

FixKind fixOfQuality(nmea::Quality quality) {
  switch (quality) {
    case nmea::Quality::Gps:
      return FixKind::Unknown;  // 2D or 3D: the GSA says
    case nmea::Quality::Differential:
    case nmea::Quality::RtkFixed:
    case nmea::Quality::RtkFloat:
      return FixKind::Differential;
    case nmea::Quality::Pps:
      return FixKind::Pps;
    default:  // dead reckoning, manual input and simulation measure nothing
      return FixKind::None;
  }
}

FixKind fixOfModes(std::string_view modes) {
  if (modes.find_first_of("DRF") != std::string_view::npos) return FixKind::Differential;
  if (modes.find_first_of("AP") != std::string_view::npos) return FixKind::Unknown;
  return FixKind::None;
}

FixKind fixOfStatus(bool valid, char mode) {
  if (!valid || (mode != 0 && !nmea::modeIsFix(mode))) return FixKind::None;
  return mode == 'D' || mode == 'R' || mode == 'F' ? FixKind::Differential : FixKind::Unknown;
}

// What the epoch's sentences say of the fix, the best-informed one first.
FixKind fixOfEpochSentences(const auto& epoch) {
  if (epoch.gga && epoch.gga->quality) return fixOfQuality(*epoch.gga->quality);
  if (epoch.gns) return fixOfModes(epoch.gns->modes);
  if (epoch.rmc) return fixOfStatus(epoch.rmc->valid, epoch.rmc->mode);
  if (epoch.gll) return fixOfStatus(epoch.gll->valid, epoch.gll->mode);
  return FixKind::None;
}

template <typename T>
std::optional<T> firstOf(std::optional<T> value) {
  return value;
}
template <typename T, typename... More>
std::optional<T> firstOf(std::optional<T> value, More... more) {
  return value ? value : firstOf<T>(more...);
}

}  // namespace

std::int64_t midnightOf(const nmea::Date& date) {
  using namespace std::chrono;
  const sys_days day{year{date.year} / month{static_cast<unsigned>(date.month)} /
                     std::chrono::day{static_cast<unsigned>(date.day)}};
  return duration_cast<milliseconds>(day.time_since_epoch()).count();
}

bool TrackBuilder::Epoch::hasKind(std::string_view kind) const {
  if (kind == "GGA") return gga.has_value();
  if (kind == "RMC") return rmc.has_value();
  if (kind == "GNS") return gns.has_value();
  if (kind == "GLL") return gll.has_value();
  if (kind == "VTG") return vtg.has_value();
  return false;
}

TrackBuilder::TrackBuilder(Options options, PointSink sink)
    : options_(options), sink_(std::move(sink)) {}

void TrackBuilder::beginSentence(std::string_view kind, std::optional<TimeOfDay> time) {
  const bool otherTime = time && epoch_.time && *time != *epoch_.time;
  if (otherTime || epoch_.hasKind(kind)) closeEpoch();
  if (time) epoch_.time = time;
  epoch_.any = true;
}

void TrackBuilder::take(std::string_view sentence) {
  const nmea::SentenceFields fields(sentence);
  const std::string_view kind = fields.kind();
  if (kind == "GGA") {
    if (auto gga = nmea::decodeGga(sentence)) {
      beginSentence(kind, gga->time);
      epoch_.gga = gga;
    }
  } else if (kind == "RMC") {
    if (auto rmc = nmea::decodeRmc(sentence)) {
      beginSentence(kind, rmc->time);
      if (rmc->date && rmc->time) epoch_.date = rmc->date;
      epoch_.rmc = rmc;
    }
  } else if (kind == "GSA") {
    if (auto gsa = nmea::decodeGsa(sentence)) takeGsa(*gsa, fields.talker());
  } else if (kind == "VTG") {
    if (auto vtg = nmea::decodeVtg(sentence)) {
      beginSentence(kind, std::nullopt);
      epoch_.vtg = vtg;
    }
  } else if (kind == "ZDA") {
    if (auto zda = nmea::decodeZda(sentence)) {
      beginSentence(kind, zda->time);
      if (zda->date && zda->time) epoch_.date = zda->date;
    }
  } else if (kind == "GNS") {
    if (auto gns = nmea::decodeGns(sentence)) {
      beginSentence(kind, gns->time);
      epoch_.gns = gns;
    }
  } else if (kind == "GLL") {
    if (auto gll = nmea::decodeGll(sentence)) {
      beginSentence(kind, gll->time);
      epoch_.gll = gll;
    }
  }
}

// One GSA per system in an epoch: the satellites in use are all of them.
void TrackBuilder::takeGsa(const nmea::Gsa& gsa, std::string_view talker) {
  epoch_.any = true;
  if (gsa.mode && (!epoch_.mode || *gsa.mode > *epoch_.mode)) epoch_.mode = gsa.mode;
  if (!epoch_.pdop) epoch_.pdop = gsa.pdop;
  if (!epoch_.hdop) epoch_.hdop = gsa.hdop;
  if (!epoch_.vdop) epoch_.vdop = gsa.vdop;
  const int system = gsa.systemId ? *gsa.systemId : systemOfTalker(talker);
  for (std::size_t i = 0; i < gsa.usedCount; ++i) {
    const std::uint32_t key = static_cast<std::uint32_t>(system & 0xFFFF) << 16 | gsa.used[i];
    const auto end = epoch_.used.begin() + static_cast<std::ptrdiff_t>(epoch_.usedCount);
    if (std::find(epoch_.used.begin(), end, key) != end) continue;
    if (epoch_.usedCount < epoch_.used.size()) epoch_.used[epoch_.usedCount++] = key;
  }
}

std::optional<TrackPoint> TrackBuilder::pointOf(const Epoch& epoch) const {
  TrackPoint point;
  FixKind fix = fixOfEpochSentences(epoch);
  if (fix == FixKind::None) return std::nullopt;
  if (fix == FixKind::Unknown && epoch.mode == nmea::FixMode::TwoD) fix = FixKind::TwoD;
  if (fix == FixKind::Unknown && epoch.mode == nmea::FixMode::ThreeD) fix = FixKind::ThreeD;
  point.fix = fix;

  const nmea::Gga* gga = epoch.gga ? &*epoch.gga : nullptr;
  const nmea::Gns* gns = epoch.gns ? &*epoch.gns : nullptr;
  const nmea::Rmc* rmc = epoch.rmc ? &*epoch.rmc : nullptr;
  const nmea::Gll* gll = epoch.gll ? &*epoch.gll : nullptr;
  const nmea::Vtg* vtg = epoch.vtg ? &*epoch.vtg : nullptr;
  bool placed = false;
  auto place = [&](const auto* sentence) {
    if (placed || !sentence || !sentence->latitude || !sentence->longitude) return;
    point.latitude = *sentence->latitude;
    point.longitude = *sentence->longitude;
    placed = true;
  };
  place(gga);
  place(gns);
  place(rmc);
  place(gll);
  if (!placed) return std::nullopt;

  point.timeOfDay = epoch.time;
  point.altitude = firstOf(gga ? gga->altitude : std::nullopt, gns ? gns->altitude : std::nullopt);
  point.geoidSeparation =
      firstOf(gga ? gga->geoidSeparation : std::nullopt, gns ? gns->geoidSeparation : std::nullopt);
  const auto knots =
      firstOf(rmc ? rmc->speedKnots : std::nullopt, vtg ? vtg->speedKnots : std::nullopt);
  if (knots) {
    point.speed = *knots * nmea::kMetresPerSecondPerKnot;
  } else if (vtg && vtg->speedKmh) {
    point.speed = *vtg->speedKmh / 3.6;
  }
  point.course = firstOf(rmc ? rmc->course : std::nullopt, vtg ? vtg->courseTrue : std::nullopt);
  point.satellites =
      firstOf(gga ? gga->satellitesUsed : std::nullopt, gns ? gns->satellitesUsed : std::nullopt);
  if (!point.satellites && epoch.usedCount > 0)
    point.satellites = static_cast<int>(epoch.usedCount);
  point.hdop = firstOf(gga ? gga->hdop : std::nullopt, epoch.hdop, gns ? gns->hdop : std::nullopt);
  point.vdop = epoch.vdop;
  point.pdop = epoch.pdop;
  return point;
}

void TrackBuilder::closeEpoch() {
  if (!epoch_.any) return;
  const Epoch epoch = epoch_;
  epoch_ = Epoch{};
  advanceDate(epoch);
  auto point = pointOf(epoch);
  if (!point) {
    fixLost_ = true;
    return;
  }
  const bool afterFixLoss = std::exchange(fixLost_, false);
  if (midnight_ && epoch.time) {
    point->time = *midnight_ + *epoch.time;
  } else if (epoch.time) {
    held_.push_back({*point, afterFixLoss});
    if (held_.size() > options_.maxHeldPoints) {
      emit(held_.front().point, held_.front().afterFixLoss);
      held_.pop_front();
    }
    return;
  }
  emit(*point, afterFixLoss);
}

void TrackBuilder::advanceDate(const Epoch& epoch) {
  if (!epoch.time) return;
  if (epoch.date) {
    const std::int64_t midnight = midnightOf(*epoch.date);
    if (!held_.empty()) backfillHeld(midnight, *epoch.time);
    midnight_ = midnight;
  } else if (midnight_ && *epoch.time + kMidnightJump < lastTimeOfDay_) {
    *midnight_ += kMillisecondsPerDay;
  }
  lastTimeOfDay_ = *epoch.time;
}

// The held points came before the first date, in order: going back from it,
// each time of day above the one after it is a day earlier.
void TrackBuilder::backfillHeld(std::int64_t midnight, TimeOfDay timeOfDay) {
  std::int64_t day = midnight;
  TimeOfDay after = timeOfDay;
  for (auto held = held_.rbegin(); held != held_.rend(); ++held) {
    const TimeOfDay time = *held->point.timeOfDay;
    if (time > after + kMidnightJump) day -= kMillisecondsPerDay;
    held->point.time = day + time;
    after = time;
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
      gap = (*point.timeOfDay - *previous_->timeOfDay + kMillisecondsPerDay) % kMillisecondsPerDay;
    }
    starts = gap && (*gap < 0 || *gap > options_.maxGapMilliseconds);
  }
  previous_ = point;
  sink_(point, starts);
}

void TrackBuilder::finish() {
  closeEpoch();
  for (const Held& held : held_) emit(held.point, held.afterFixLoss);
  held_.clear();
}

}  // namespace veltrana

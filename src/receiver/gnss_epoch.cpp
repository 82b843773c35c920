/*
 * Gathers the NMEA sentences of one measurement into an epoch and hands it to a sink when it ends.
 * take decodes a sentence, beginSentence closes the running epoch if the sentence belongs to the
 * next, the decoded values are stored, and endSentence publishes early when the sentence is of the
 * sort that ended the epoch before. Decoded records and used-satellite keys live for one epoch,
 * while the satellite table carries over and changes by whole GSV groups and by age. composeInto
 * works on a copy, so the gathered state can take more sentences afterwards.
 */
#include "receiver/gnss_epoch.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace veltrana {
namespace {

using nmea::kMillisecondsPerDay;
using nmea::TimeOfDay;

// A time of day this far below the last one is the next day, not a step back.
constexpr TimeOfDay kMidnightJump = kMillisecondsPerDay / 2;

enum Kind : std::uint32_t { Gga, Rmc, Gns, Gll, Vtg, Zda, Gsa, Gsv, Other };

Kind kindOf(std::string_view kind) {
  if (kind == "GGA") return Gga;
  if (kind == "RMC") return Rmc;
  if (kind == "GSA") return Gsa;
  if (kind == "GSV") return Gsv;
  if (kind == "VTG") return Vtg;
  if (kind == "ZDA") return Zda;
  if (kind == "GNS") return Gns;
  if (kind == "GLL") return Gll;
  return Other;
}

// Talker and kind in one number: the sentence that ends an epoch is known by it.
std::uint32_t keyOf(std::string_view talker, Kind kind) {
  // GP and RMC give 0x47500002. Bits 8 to 15 stay free for the signal of a GSV group, and a talker
  // that is not two characters long counts as zero.
  const auto first = talker.size() == 2 ? static_cast<unsigned char>(talker[0]) : 0u;
  const auto second = talker.size() == 2 ? static_cast<unsigned char>(talker[1]) : 0u;
  return first << 24 | second << 16 | (kind + 1);
}

// A number alone is not unique across systems, so the system goes above its 16 bits;
// finishEpochFields shifts it back out to count per system.
std::uint32_t satelliteKey(GnssSystem system, int id) {
  return static_cast<std::uint32_t>(system) << 16 | static_cast<std::uint16_t>(id);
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

// One letter per system, and the best one decides: "AD" is differential because D, R and F are
// looked for first, "AN" is a fix of unknown kind, "NN" is none.
FixKind fixOfModes(std::string_view modes) {
  if (modes.find_first_of("DRF") != std::string_view::npos) return FixKind::Differential;
  if (modes.find_first_of("AP") != std::string_view::npos) return FixKind::Unknown;
  return FixKind::None;
}

// A mode of 0 does not count against the fix, the status alone then decides; otherwise both must
// speak for one.
FixKind fixOfStatus(bool valid, char mode) {
  if (!valid || (mode != 0 && !nmea::modeIsFix(mode))) return FixKind::None;
  return mode == 'D' || mode == 'R' || mode == 'F' ? FixKind::Differential : FixKind::Unknown;
}

template <typename T>
std::optional<T> firstOf(std::optional<T> value) {
  return value;
}
template <typename T, typename... More>
std::optional<T> firstOf(std::optional<T> value, More... more) {
  return value ? value : firstOf<T>(more...);
}

template <typename Record, typename Field>
auto fieldOf(const std::optional<Record>& record, Field field)
    -> std::remove_cvref_t<decltype((*record).*field)> {
  if (!record) return {};
  return (*record).*field;
}

// A value out of range becomes empty instead of being clamped. Also used for signal-to-noise,
// whose 0 to 99 later has to fit eight bits.
std::optional<std::int16_t> narrowAngle(std::optional<int> value, int low, int high) {
  if (!value || *value < low || *value > high) return std::nullopt;
  return static_cast<std::int16_t>(*value);
}

// Bit n of signals goes with signalSnr[n], where -1 marks a signal without a reading. Readings of
// 20, -1 and 35 give 35; nothing but -1 leaves snr empty, while 0 is a real reading.
void recomputeBestSnr(Satellite& satellite) {
  std::int8_t best = -1;
  for (unsigned signals = satellite.signals, n = 0; signals != 0; signals >>= 1, ++n) {
    if ((signals & 1u) != 0) best = std::max(best, satellite.signalSnr[n]);
  }
  satellite.snr = best >= 0 ? std::optional<std::int16_t>(best) : std::nullopt;
}

}  // namespace

std::string_view fixName(FixKind fix) {
  switch (fix) {
    case FixKind::None:
      return "none";
    case FixKind::TwoD:
      return "2d";
    case FixKind::ThreeD:
      return "3d";
    case FixKind::Differential:
      return "dgps";
    case FixKind::Pps:
      return "pps";
    case FixKind::Unknown:
      break;
  }
  return {};
}

std::string_view systemCode(GnssSystem system) {
  switch (system) {
    case GnssSystem::Gps:
      return "GP";
    case GnssSystem::Glonass:
      return "GL";
    case GnssSystem::Galileo:
      return "GA";
    case GnssSystem::BeiDou:
      return "GB";
    case GnssSystem::Qzss:
      return "GQ";
    case GnssSystem::NavIC:
      return "GI";
    case GnssSystem::Sbas:
      return "SB";
    case GnssSystem::Unknown:
      break;
  }
  return {};
}

GnssSystem systemOfTalker(std::string_view talker) {
  if (talker == "GP") return GnssSystem::Gps;
  if (talker == "GL") return GnssSystem::Glonass;
  if (talker == "GA") return GnssSystem::Galileo;
  if (talker == "GB" || talker == "BD") return GnssSystem::BeiDou;
  if (talker == "GQ" || talker == "QZ") return GnssSystem::Qzss;
  if (talker == "GI") return GnssSystem::NavIC;
  return GnssSystem::Unknown;
}

GnssSystem systemOfCombinedId(int id) {
  if (id >= 1 && id <= 32) return GnssSystem::Gps;
  if ((id >= 33 && id <= 64) || (id >= 120 && id <= 158)) return GnssSystem::Sbas;
  if (id >= 65 && id <= 96) return GnssSystem::Glonass;
  // 201 and 202 lie in this range and in the next one; they are QZSS only because this test comes
  // first.
  if (id >= 193 && id <= 202) return GnssSystem::Qzss;
  if ((id >= 201 && id <= 237) || (id >= 401 && id <= 437)) return GnssSystem::BeiDou;
  if (id >= 301 && id <= 336) return GnssSystem::Galileo;
  return GnssSystem::Unknown;
}

std::int64_t midnightOf(const nmea::Date& date) {
  using namespace std::chrono;
  const sys_days day{year{date.year} / month{static_cast<unsigned>(date.month)} /
                     std::chrono::day{static_cast<unsigned>(date.day)}};
  return duration_cast<milliseconds>(day.time_since_epoch()).count();
}

int GnssEpoch::modeNumber() const {
  if (mode) return static_cast<int>(*mode);
  if (!fix) return 1;
  return altitude ? 3 : 2;
}

// A field added to the epoch needs a line here too, or its value carries over into the next epoch.
// The satellite table stays because closeEpoch prunes it by age instead.
void GnssEpoch::clearValues() {
  // Every field but the table, by assignment from an empty epoch's.
  static const GnssEpoch kEmpty;
  number = kEmpty.number;
  timeOfDay = kEmpty.timeOfDay;
  time = kEmpty.time;
  dateOwn = kEmpty.dateOwn;
  fix = kEmpty.fix;
  fixKind = kEmpty.fixKind;
  quality = kEmpty.quality;
  mode = kEmpty.mode;
  latitude = kEmpty.latitude;
  longitude = kEmpty.longitude;
  altitude = kEmpty.altitude;
  geoidSeparation = kEmpty.geoidSeparation;
  speed = kEmpty.speed;
  course = kEmpty.course;
  magneticVariation = kEmpty.magneticVariation;
  hdop = kEmpty.hdop;
  vdop = kEmpty.vdop;
  pdop = kEmpty.pdop;
  reportedUsed = kEmpty.reportedUsed;
  used = kEmpty.used;
  visible = kEmpty.visible;
  usedBySystem = kEmpty.usedBySystem;
  visibleBySystem = kEmpty.visibleBySystem;
}

void GnssTracker::take(std::string_view sentence) {
  const nmea::SentenceFields fields(sentence);
  const std::string_view talker = fields.talker();
  const Kind kind = kindOf(fields.kind());
  const std::uint32_t key = keyOf(talker, kind);
  switch (kind) {
    case Gga:
      if (auto gga = nmea::decodeGga(fields); gga) {
        // Before the record is stored: closing the old epoch resets the stored records, and the
        // old epoch must not be composed with the new one.
        beginSentence(key, gga->time);
        gga_ = gga;
        endSentence(key, true);
      }
      break;
    case Rmc:
      if (auto rmc = nmea::decodeRmc(fields); rmc) {
        beginSentence(key, rmc->time);
        // After beginSentence, which may reset the date along with the old epoch. A date counts
        // only together with a time from the same sentence.
        if (rmc->date && rmc->time) epochDate_ = rmc->date;
        rmc_ = rmc;
        endSentence(key, true);
      }
      break;
    case Gns:
      if (auto gns = nmea::decodeGns(fields); gns) {
        beginSentence(key, gns->time);
        gns_ = gns;
        endSentence(key, true);
      }
      break;
    case Gll:
      if (auto gll = nmea::decodeGll(fields); gll) {
        beginSentence(key, gll->time);
        gll_ = gll;
        endSentence(key, true);
      }
      break;
    case Vtg:
      if (auto vtg = nmea::decodeVtg(fields); vtg) {
        beginSentence(key, std::nullopt);
        vtg_ = vtg;
        endSentence(key, true);
      }
      break;
    case Zda:
      if (auto zda = nmea::decodeZda(fields); zda) {
        beginSentence(key, zda->time);
        if (zda->date && zda->time) epochDate_ = zda->date;
        endSentence(key, true);
      }
      break;
    case Gsa:
      if (auto gsa = nmea::decodeGsa(fields)) {
        beginSentence(key, std::nullopt);
        takeGsa(*gsa, talker);
        endSentence(key, true);
      }
      break;
    case Gsv:
      // takeGsv subtracts these four fields from the size, which would wrap around if there were
      // fewer.
      if (fields.size() >= 4) {
        beginSentence(key, std::nullopt);
        // Each signal's group of a system is a sentence of its own.
        const auto signal = takeGsv(fields, talker);
        // The signal plus one goes in bits 8 to 15: a GP group without a signal id gives
        // 0x47500108, one of signal 1 gives 0x47500208. For an unfinished group endSentence
        // ignores the key.
        endSentence(key | static_cast<std::uint32_t>(signal.value_or(0) + 1) << 8,
                    signal.has_value());
      }
      break;
    case Other:
      break;
  }
}

// Closes the epoch under way when the sentence belongs to the next one: a
// new time, or a second sentence of a kind an epoch has once.
void GnssTracker::beginSentence(std::uint32_t key, std::optional<TimeOfDay> time) {
  const std::uint32_t kindBit = 1u << (key & 0xFF);  // GSV's signal is above the kind
  // GSA and GSV may come several times in an epoch, for each system or part, so a repeat of them
  // proves nothing.
  const bool once = (key & 0xFF) != Gsa + 1 && (key & 0xFF) != Gsv + 1;
  // Differs only when both sides have a time, so a VTG does not split the epoch by this test. GGA
  // and RMC at 12:00:00 share one; a GGA at 12:00:01 closes it.
  const bool otherTime = time && working_.timeOfDay && *time != *working_.timeOfDay;
  if (open_ && (otherTime || (once && (kinds_ & kindBit) != 0))) {
    enderKey_ = lastKey_;  // the epoch ended with the sentence before this one
    closeEpoch();
  }
  if (time) working_.timeOfDay = time;
  kinds_ |= once ? kindBit : 0;
  open_ = true;
  // Also set for sentences that follow an early publish, so closeEpoch publishes again with what
  // they added.
  unpublished_ = true;
}

// The sentence that ended the last epoch most likely ends this one too: it is
// shown now, not a second later when the next one begins. The epoch stays
// open for sentences the guess missed.
void GnssTracker::endSentence(std::uint32_t key, bool endsGroup) {
  // A GSV part in mid-group must not become lastKey_, or a later epoch could be shown with its
  // group still incomplete.
  if (!endsGroup) return;
  lastKey_ = key;
  if (key == enderKey_) publish();
}

// One GSA per system in an epoch: the satellites in use are all of them.
void GnssTracker::takeGsa(const nmea::Gsa& gsa, std::string_view talker) {
  // The highest mode wins, so a system without a fix does not hide another's 3D.
  if (gsa.mode && (!working_.mode || *gsa.mode > *working_.mode)) working_.mode = gsa.mode;
  if (!working_.pdop) working_.pdop = gsa.pdop;
  if (!working_.vdop) working_.vdop = gsa.vdop;
  if (!working_.hdop) working_.hdop = gsa.hdop;
  // The cast relies on GnssSystem having the values of the sentence's system ids 1 to 6; a higher
  // id becomes value 0. Sentences without the field fall back on the talker.
  GnssSystem system = gsa.systemId ? static_cast<GnssSystem>(*gsa.systemId <= 6 ? *gsa.systemId : 0)
                                   : systemOfTalker(talker);
  for (std::size_t i = 0; i < gsa.usedCount; ++i) {
    const int id = gsa.used[i];
    GnssSystem own = system;
    // takeGsv sorts satellites by the same talker rule, and has to: used marks are matched by
    // system and number. Number 40 from a GP talker means SBAS 40 in both.
    if (own == GnssSystem::Unknown || (own == GnssSystem::Gps && id > 32)) {
      own = systemOfCombinedId(id);
    }
    const std::uint32_t key = satelliteKey(own, id);
    const auto end = usedKeys_.begin() + static_cast<std::ptrdiff_t>(usedCount_);
    if (std::find(usedKeys_.begin(), end, key) != end) continue;
    if (usedCount_ < usedKeys_.size()) usedKeys_[usedCount_++] = key;
  }
}

// $GPGSV,3,1,10,02,61,045,44,05,33,102,43,07,18,315,38,09,72,211,46*71
// A group comes in numbered parts; only a whole group changes the table.
// Returns the signal of a group it completes.
std::optional<int> GnssTracker::takeGsv(const nmea::SentenceFields& f, std::string_view talker) {
  const auto total = nmea::parseInteger(f[1]);
  const auto part = nmea::parseInteger(f[2]);
  if (!total || !part || *total < 1 || *total > 9 || *part < 1 || *part > *total)
    return std::nullopt;
  // After the address, total, part and number in view come four values per satellite: four
  // satellites make 16, and a 17th is the signal id, one hex digit.
  const std::size_t values = f.size() - 4;
  int signal = 0;
  if (values % 4 == 1) {
    const std::string_view id = f[f.size() - 1];
    if (id.size() != 1 || !std::isxdigit(static_cast<unsigned char>(id[0]))) return std::nullopt;
    signal = id[0] <= '9' ? id[0] - '0' : (id[0] | 0x20) - 'a' + 10;
  } else if (values % 4 != 0) {
    return std::nullopt;
  }
  const GnssSystem system = systemOfTalker(talker);

  GsvGroup* group = nullptr;
  // Groups are told apart by system and signal, so parts of different groups may arrive
  // interleaved. A total of 0 marks a free entry.
  for (GsvGroup& candidate : groups_) {
    if (candidate.total > 0 && candidate.system == system && candidate.signal == signal) {
      group = &candidate;
    }
  }
  // Part 1 starts afresh, even over a group of the same system and signal left unfinished. With no
  // free entry the first group is given up.
  if (*part == 1) {
    if (group == nullptr) {
      group = std::find_if(groups_.begin(), groups_.end(),
                           [](const GsvGroup& g) { return g.total == 0; });
      if (group == groups_.end()) group = &groups_[0];
    }
    group->system = system;
    group->signal = signal;
    group->total = *total;
    group->next = 1;
    group->count = 0;
  }
  // Part 3 after part 1 finds next at 2 and frees the entry; the parts after it then find no group
  // and are ignored until a new part 1.
  if (group == nullptr || group->next != *part || group->total != *total) {
    if (group != nullptr) group->total = 0;  // a part went missing: drop it all
    return std::nullopt;
  }
  for (std::size_t slot = 0; slot < values / 4; ++slot) {
    const auto id = nmea::parseInteger(f[4 + slot * 4]);
    if (!id || *id <= 0 || *id > 0xFFFF) continue;  // a padded slot
    if (group->count == group->satellites.size()) break;
    Seen& satellite = group->satellites[group->count++];
    satellite.system = system;
    if (system == GnssSystem::Unknown || (system == GnssSystem::Gps && *id > 32)) {
      satellite.system = systemOfCombinedId(*id);
    }
    satellite.id = static_cast<std::uint16_t>(*id);
    satellite.elevation = narrowAngle(nmea::parseInteger(f[5 + slot * 4]), -90, 90);
    auto azimuth = nmea::parseInteger(f[6 + slot * 4]);
    // 360 and 0 are the same direction; without this the range check would drop 360.
    if (azimuth == 360) azimuth = 0;
    satellite.azimuth = narrowAngle(azimuth, 0, 359);
    satellite.snr = narrowAngle(nmea::parseInteger(f[7 + slot * 4]), 0, 99);
  }
  ++group->next;
  if (*part < *total) return std::nullopt;
  commitGroup(*group);
  group->total = 0;
  return signal;
}

Satellite* GnssTracker::findSatellite(GnssSystem system, std::uint16_t id) {
  const auto end =
      working_.satellites.begin() + static_cast<std::ptrdiff_t>(working_.satelliteCount);
  const auto found = std::find_if(working_.satellites.begin(), end, [&](const Satellite& s) {
    return s.system == system && s.id == id;
  });
  return found == end ? nullptr : &*found;
}

// A satellite seen on two signals is one satellite: each group sets its own
// signal, and the best signal-to-noise of them is the satellite's.
void GnssTracker::commitGroup(const GsvGroup& group) {
  const auto bit = static_cast<std::uint16_t>(1u << group.signal);
  const auto signal = static_cast<std::size_t>(group.signal);
  // Number of the epoch under way, as epochs_ counts the closed ones; pruneSatellites measures age
  // against the same number.
  const std::uint64_t epoch = epochs_ + 1;
  // The group's signal is taken from every satellite it named before; those
  // it names now get it back below.
  bool someLeft = false;
  for (std::size_t i = 0; i < working_.satelliteCount; ++i) {
    Satellite& known = working_.satellites[i];
    // reportedBy is the talker's system, not the satellite's own, so an SBAS satellite listed in a
    // GP group also loses the signal when the next GP group of that signal omits it.
    if (known.reportedBy != group.system || (known.signals & bit) == 0) continue;
    known.signals = static_cast<std::uint16_t>(known.signals & ~bit);
    known.signalSnr[signal] = -1;
    someLeft = someLeft || known.signals == 0;
  }
  for (std::size_t i = 0; i < group.count; ++i) {
    const Seen& seen = group.satellites[i];
    Satellite* known = findSatellite(seen.system, seen.id);
    if (known == nullptr) {
      if (working_.satelliteCount == working_.satellites.size()) continue;
      known = &working_.satellites[working_.satelliteCount++];
      *known = Satellite{};
      known->system = seen.system;
      known->id = seen.id;
      known->reportedBy = group.system;
      known->signalSnr.fill(-1);
    }
    known->elevation = seen.elevation;
    known->azimuth = seen.azimuth;
    known->signals = static_cast<std::uint16_t>(known->signals | bit);
    known->signalSnr[signal] = seen.snr ? static_cast<std::int8_t>(*seen.snr) : std::int8_t{-1};
    known->lastSeen = epoch;
  }
  // After both loops, since a satellite the group no longer names may have lost its best signal.
  for (std::size_t i = 0; i < working_.satelliteCount; ++i) {
    Satellite& satellite = working_.satellites[i];
    if (satellite.reportedBy == group.system) recomputeBestSnr(satellite);
  }
  if (!someLeft) return;
  // A satellite on no signal any more has left the sky.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < working_.satelliteCount; ++i) {
    if (working_.satellites[i].signals == 0) continue;
    if (kept != i) working_.satellites[kept] = working_.satellites[i];
    ++kept;
  }
  working_.satelliteCount = kept;
}

// The day the epoch under way falls on: its own date, or the last one,
// carried over midnight when the time of day fell back.
std::optional<std::int64_t> GnssTracker::midnightOfEpoch() const {
  if (!working_.timeOfDay) return midnight_;
  if (epochDate_) return midnightOf(*epochDate_);
  // After 23:59:59 (86399000) a time of 00:00:00 gives 0 + 43200000, which is below, so a day is
  // added. From 12:00:01 back to 12:00:00 it is not, and the day stays.
  if (midnight_ && *working_.timeOfDay + kMidnightJump < lastTimeOfDay_) {
    return *midnight_ + kMillisecondsPerDay;
  }
  return midnight_;
}

void GnssTracker::pruneSatellites(GnssEpoch& epoch) const {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < epoch.satelliteCount; ++i) {
    // A satellite seen in this epoch has age 0. commitGroup removes satellites only when another
    // group of the same talker system arrives; those of a system that falls silent age out here.
    if (epochs_ + 1 - epoch.satellites[i].lastSeen >= kSatelliteLifetime) continue;
    epoch.satellites[kept++] = epoch.satellites[i];
  }
  epoch.satelliteCount = kept;
}

void GnssTracker::composeInto(GnssEpoch& epoch) const {
  // The copy is pruned, filled in and sorted while working_ keeps its arrival order and the epoch
  // stays open for more.
  epoch = working_;
  epoch.number = epochs_ + 1;
  pruneSatellites(epoch);
  const auto midnight = midnightOfEpoch();
  epoch.dateOwn = epochDate_.has_value() && epoch.timeOfDay.has_value();
  if (midnight && epoch.timeOfDay) epoch.time = *midnight + *epoch.timeOfDay;
  finishEpochFields(epoch);
  std::sort(epoch.satellites.begin(),
            epoch.satellites.begin() + static_cast<std::ptrdiff_t>(epoch.satelliteCount),
            [](const Satellite& a, const Satellite& b) {
              return std::pair(a.system, a.id) < std::pair(b.system, b.id);
            });
}

void GnssTracker::finishEpochFields(GnssEpoch& epoch) const {
  FixKind fix = FixKind::None;
  // The first of these that is there decides alone, even when it says no fix; only a GGA with an
  // empty quality is passed over.
  if (gga_ && gga_->quality) {
    fix = fixOfQuality(*gga_->quality);
  } else if (gns_) {
    fix = fixOfModes(gns_->modes());
  } else if (rmc_) {
    fix = fixOfStatus(rmc_->valid, rmc_->mode);
  } else if (gll_) {
    fix = fixOfStatus(gll_->valid, gll_->mode);
  }
  // Unknown means a fix whose dimension is open. A GSA mode of 2D or 3D settles it; otherwise it
  // stays Unknown and, given a position, still counts as a fix.
  if (fix == FixKind::Unknown && epoch.mode == nmea::FixMode::TwoD) fix = FixKind::TwoD;
  if (fix == FixKind::Unknown && epoch.mode == nmea::FixMode::ThreeD) fix = FixKind::ThreeD;
  epoch.fixKind = fix;
  epoch.quality = fieldOf(gga_, &nmea::Gga::quality);

  auto place = [&](const auto& sentence) {
    // Latitude and longitude come from one sentence, never mixed from two; the order of the calls
    // below is the preference.
    if (epoch.latitude || !sentence || !sentence->latitude || !sentence->longitude) return;
    epoch.latitude = sentence->latitude;
    epoch.longitude = sentence->longitude;
  };
  place(gga_);
  place(gns_);
  place(rmc_);
  place(gll_);
  epoch.fix = fix != FixKind::None && epoch.latitude.has_value();

  epoch.altitude =
      firstOf(fieldOf(gga_, &nmea::Gga::altitude), fieldOf(gns_, &nmea::Gns::altitude));
  epoch.geoidSeparation = firstOf(fieldOf(gga_, &nmea::Gga::geoidSeparation),
                                  fieldOf(gns_, &nmea::Gns::geoidSeparation));
  const auto knots =
      firstOf(fieldOf(rmc_, &nmea::Rmc::speedKnots), fieldOf(vtg_, &nmea::Vtg::speedKnots));
  if (knots) {
    epoch.speed = *knots * nmea::kMetresPerSecondPerKnot;
  } else if (const auto kmh = fieldOf(vtg_, &nmea::Vtg::speedKmh)) {
    epoch.speed = *kmh / 3.6;
  }
  epoch.course = firstOf(fieldOf(rmc_, &nmea::Rmc::course), fieldOf(vtg_, &nmea::Vtg::courseTrue));
  epoch.magneticVariation = fieldOf(rmc_, &nmea::Rmc::magneticVariation);
  epoch.reportedUsed =
      firstOf(fieldOf(gga_, &nmea::Gga::satellitesUsed), fieldOf(gns_, &nmea::Gns::satellitesUsed));
  // GGA's HDOP belongs to the position it reports; a GSA's to its system.
  epoch.hdop =
      firstOf(fieldOf(gga_, &nmea::Gga::hdop), epoch.hdop, fieldOf(gns_, &nmea::Gns::hdop));

  // Counted from the satellites the GSAs named, so 0 without a GSA; reportedUsed is the receiver's
  // own count and may differ.
  epoch.used = static_cast<int>(usedCount_);
  epoch.usedBySystem.fill(0);
  for (std::size_t i = 0; i < usedCount_; ++i) {
    const auto system = static_cast<std::size_t>(usedKeys_[i] >> 16);
    if (system < kGnssSystems) ++epoch.usedBySystem[system];
  }
  epoch.visible = 0;
  epoch.visibleBySystem.fill(0);
  for (std::size_t i = 0; i < epoch.satelliteCount; ++i) {
    Satellite& satellite = epoch.satellites[i];
    const std::uint32_t key = satelliteKey(satellite.system, satellite.id);
    const auto end = usedKeys_.begin() + static_cast<std::ptrdiff_t>(usedCount_);
    satellite.used = std::find(usedKeys_.begin(), end, key) != end;
    ++epoch.visible;
    ++epoch.visibleBySystem[static_cast<std::size_t>(satellite.system)];
  }
}

void GnssTracker::closeEpoch() {
  if (!open_) return;
  if (unpublished_) publish();
  // Before lastTimeOfDay_ is replaced, as the step over midnight shows only against the previous
  // epoch's time.
  midnight_ = midnightOfEpoch();
  if (working_.timeOfDay) lastTimeOfDay_ = *working_.timeOfDay;
  // Before epochs_ moves on, since the age counts from epochs_ + 1.
  pruneSatellites(working_);
  ++epochs_;
  if (sink_) sink_(latest_);

  // The next epoch starts from the sky as it is and nothing else.
  working_.clearValues();
  gga_.reset();
  rmc_.reset();
  gns_.reset();
  gll_.reset();
  vtg_.reset();
  epochDate_.reset();
  usedCount_ = 0;
  kinds_ = 0;
  // enderKey_ is not reset with the rest: endSentence needs it to publish the next epoch early.
  open_ = false;
}

}  // namespace veltrana

#pragma once
// Decoders of the sentences a receiver sends beside its positions: small free
// functions over one checksum-verified sentence ("$GPGGA,...*hh", the
// checksum part optional) that return plain records. A sentence of another
// kind, or with too few fields, gives nullopt; inside a record an empty or
// malformed field is nullopt too, never zero. The talker is not looked at
// except where it names the satellite system.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrana::nmea {

// Milliseconds since midnight UTC, from hhmmss.sss.
using TimeOfDay = std::int32_t;
inline constexpr TimeOfDay kMillisecondsPerDay = 24 * 60 * 60 * 1000;

struct Date {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
  bool operator==(const Date&) const = default;
};

// The fields of one sentence, the address ("GPGGA") first, without the
// checksum. Fields past kMaxFields are not kept.
class SentenceFields {
 public:
  static constexpr std::size_t kMaxFields = 40;
  explicit SentenceFields(std::string_view sentence);
  std::size_t size() const { return count_; }
  std::string_view operator[](std::size_t index) const {
    return index < count_ ? fields_[index] : std::string_view();
  }
  // "GGA" of "GPGGA"; empty for proprietary or short addresses.
  std::string_view kind() const;
  std::string_view talker() const;

 private:
  // Only the first count_ are set: a sentence is split for every one that
  // arrives, so nothing is spent on the rest.
  std::array<std::string_view, kMaxFields> fields_;
  std::size_t count_ = 0;
};

std::optional<TimeOfDay> parseTimeOfDay(std::string_view field);
// ddmmyy; two-digit years from 80 are 19xx.
std::optional<Date> parseDate(std::string_view field);
// ddmm.mmmm (latitude) or dddmm.mmmm (longitude) with its hemisphere letter.
std::optional<double> parseLatitude(std::string_view value, std::string_view hemisphere);
std::optional<double> parseLongitude(std::string_view value, std::string_view hemisphere);
std::optional<double> parseNumber(std::string_view field);

// A whole number of up to nine digits with an optional sign; the fields of
// GSV are mostly these, so it stays inline.
inline std::optional<int> parseInteger(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  const bool negative = !field.empty() && field.front() == '-';
  if (negative) field.remove_prefix(1);
  if (field.empty() || field.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

inline constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

// GGA quality indicator.
enum class Quality : std::uint8_t {
  NoFix = 0,
  Gps = 1,
  Differential = 2,
  Pps = 3,
  RtkFixed = 4,
  RtkFloat = 5,
  Estimated = 6,
  Manual = 7,
  Simulated = 8,
};

// $GPGGA,093000.00,5205.4426,N,00507.3008,E,1,08,0.9,4.0,M,47.2,M,,*6D
struct Gga {
  std::optional<TimeOfDay> time;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<Quality> quality;
  std::optional<int> satellitesUsed;
  std::optional<double> hdop;
  std::optional<double> altitude;         // metres above mean sea level
  std::optional<double> geoidSeparation;  // metres, geoid above the ellipsoid
};
std::optional<Gga> decodeGga(std::string_view sentence);
std::optional<Gga> decodeGga(const SentenceFields& fields);

// $GPRMC,093000.00,A,5205.4426,N,00507.3008,E,0.0,68.0,140526,2.1,E,A*09
struct Rmc {
  std::optional<TimeOfDay> time;
  bool valid = false;  // status 'A'
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> speedKnots;
  std::optional<double> course;  // degrees true
  std::optional<Date> date;
  std::optional<double> magneticVariation;  // degrees, east positive
  char mode = 0;                            // NMEA 2.3 mode indicator, 0 when absent
  char navigationalStatus = 0;              // NMEA 4.10, 0 when absent
};
std::optional<Rmc> decodeRmc(std::string_view sentence);
std::optional<Rmc> decodeRmc(const SentenceFields& fields);

// GSA fix mode and GNS/RMC modes as one scale.
enum class FixMode : std::uint8_t { NoFix = 1, TwoD = 2, ThreeD = 3 };

// $GNGSA,A,3,02,05,07,09,13,16,20,23,,,,,1.6,0.9,1.3,1*31
struct Gsa {
  std::optional<FixMode> mode;
  std::array<std::uint16_t, 12> used{};
  std::size_t usedCount = 0;
  std::optional<double> pdop;
  std::optional<double> hdop;
  std::optional<double> vdop;
  std::optional<int> systemId;  // NMEA 4.10: 1 GPS, 2 GLONASS, 3 Galileo, 4 BeiDou, 5 QZSS, 6 NavIC
};
std::optional<Gsa> decodeGsa(std::string_view sentence);
std::optional<Gsa> decodeGsa(const SentenceFields& fields);

// $GPVTG,68.0,T,65.9,M,12.3,N,22.8,K,A*2C
struct Vtg {
  std::optional<double> courseTrue;
  std::optional<double> courseMagnetic;
  std::optional<double> speedKnots;
  std::optional<double> speedKmh;
  char mode = 0;
};
std::optional<Vtg> decodeVtg(std::string_view sentence);
std::optional<Vtg> decodeVtg(const SentenceFields& fields);

// $GPZDA,093000.00,14,05,2026,00,00*6B
struct Zda {
  std::optional<TimeOfDay> time;
  std::optional<Date> date;
  std::optional<int> zoneHours;
  std::optional<int> zoneMinutes;
};
std::optional<Zda> decodeZda(std::string_view sentence);
std::optional<Zda> decodeZda(const SentenceFields& fields);

// $GNGNS,093000.00,5205.4426,N,00507.3008,E,AAN,14,0.8,4.0,47.2,,,V*2E
struct Gns {
  std::optional<TimeOfDay> time;
  std::optional<double> latitude;
  std::optional<double> longitude;
  // One letter per system: GPS, GLONASS, Galileo, BeiDou... Held in the
  // record, since a record outlives the sentence it came from.
  std::array<char, 8> modeLetters{};
  std::size_t modeCount = 0;
  std::string_view modes() const { return {modeLetters.data(), modeCount}; }
  std::optional<int> satellitesUsed;
  std::optional<double> hdop;
  std::optional<double> altitude;
  std::optional<double> geoidSeparation;
};
std::optional<Gns> decodeGns(std::string_view sentence);
std::optional<Gns> decodeGns(const SentenceFields& fields);

// $GPGLL,5205.4426,N,00507.3008,E,093000.00,A,A*6B
struct Gll {
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<TimeOfDay> time;
  bool valid = false;
  char mode = 0;
};
std::optional<Gll> decodeGll(std::string_view sentence);
std::optional<Gll> decodeGll(const SentenceFields& fields);

// Whether a mode letter (RMC, GLL, VTG, GNS) stands for a measured fix:
// autonomous, differential, precise, RTK fixed or float. 'E' (dead
// reckoning), 'M' (manual), 'S' (simulator) and 'N' are none.
bool modeIsFix(char mode);

}  // namespace veltrana::nmea

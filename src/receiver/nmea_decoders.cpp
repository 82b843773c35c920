/*
 * Splits a sentence at its commas into views, then reads the fields by position into plain
 * records. Each decoder taking text only splits it and hands on to the overload taking
 * SentenceFields, so a caller can split once and try several kinds. The views point into the
 * caller's text, which must outlive the SentenceFields; the records hold values and do not depend
 * on it. Reading a field past the last gives an empty view, which the field parsers turn into
 * nullopt, so decoders check the size only for the fields they insist on.
 */
#include "receiver/nmea_decoders.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace veltrana::nmea {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Two decimal digits at text[at], or -1.
int twoDigits(std::string_view text, std::size_t at) {
  // The size test comes first, so a short field is never read past its end.
  if (text.size() < at + 2 || !isDigit(text[at]) || !isDigit(text[at + 1])) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// A field of more than one character gives 0, the same as an empty one, so "AB" does not pass for
// 'A'.
char letter(std::string_view field) { return field.size() == 1 ? field[0] : 0; }

// Receivers fill a DOP they cannot compute with 99.99 (or more).
std::optional<double> parseDop(std::string_view field) {
  const auto dop = parseNumber(field);
  if (!dop || *dop < 0.0 || *dop >= 99.99) return std::nullopt;
  return dop;
}

std::optional<double> parseCourse(std::string_view field) {
  auto course = parseNumber(field);
  if (!course || *course < 0.0 || *course > 360.0) return std::nullopt;
  // North has one value only: 360 becomes 0, and results stay below 360.
  if (*course == 360.0) course = 0.0;
  return course;
}

std::optional<double> parseSpeed(std::string_view field) {
  const auto speed = parseNumber(field);
  if (!speed || *speed < 0.0) return std::nullopt;
  return speed;
}

// Degrees from text whose minutes start after degreeDigits digits.
std::optional<double> parseAngle(std::string_view value, std::size_t degreeDigits,
                                 double maxDegrees) {
  // With two degree digits, "5205.4426" is 52 degrees and 5.4426 minutes: 52 + 5.4426 / 60 =
  // 52.09071. At least two characters must follow the degrees.
  if (value.size() < degreeDigits + 2) return std::nullopt;
  for (std::size_t i = 0; i < degreeDigits; ++i) {
    if (!isDigit(value[i])) return std::nullopt;
  }
  const std::string_view minutesText = value.substr(degreeDigits);
  // parseNumber takes a sign, so without this test "52-5.4" would pass as 52 degrees less 5.4
  // minutes.
  if (!isDigit(minutesText[0])) return std::nullopt;
  const auto minutes = parseNumber(minutesText);
  if (!minutes || *minutes >= 60.0) return std::nullopt;
  int degrees = 0;
  for (std::size_t i = 0; i < degreeDigits; ++i) degrees = degrees * 10 + (value[i] - '0');
  const double angle = degrees + *minutes / 60.0;
  // Checked on the sum, since 90 degrees is a valid latitude but 90 degrees and 0.01 minutes is
  // not.
  if (angle > maxDegrees) return std::nullopt;
  return angle;
}

bool kindIs(const SentenceFields& fields, std::string_view kind, std::size_t minFields) {
  return fields.kind() == kind && fields.size() >= minFields;
}

}  // namespace

namespace {

// Bit 7 of each byte of word that equals the byte in pattern's every byte.
std::uint64_t bytesEqual(std::uint64_t word, std::uint64_t pattern) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = word ^ pattern;
  // Equal bytes are 0 in x. Adding 0x7F to the low seven bits sets bit 7 when one of them is set,
  // and the sum is at most 0xFE, so nothing carries into the next byte. Or-ing x covers bit 7
  // itself. After the inversion a byte of 0 gives 0x80 and a byte of 1 gives 0, so the marks are
  // exact for each byte.
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

}  // namespace

// Eight characters at a time: commas are a tenth of a sentence, so finding
// them a word at a time beats a test per character.
SentenceFields::SentenceFields(std::string_view sentence) {
  constexpr std::uint64_t kCommas = 0x2C2C2C2C2C2C2C2CULL;
  constexpr std::uint64_t kStars = 0x2A2A2A2A2A2A2A2AULL;
  const char* text = sentence.data();
  const char* end = text + sentence.size();
  if (text < end && (*text == '$' || *text == '!')) ++text;
  const char* start = text;
  auto cut = [&](const char* at) {
    // Callers must return once count_ reaches kMaxFields, as the next cut would write past the
    // array.
    fields_[count_++] = std::string_view(start, static_cast<std::size_t>(at - start));
    start = at + 1;
  };
  // The word loop reads the lowest set bit as the first character.
  constexpr bool kWords = std::endian::native == std::endian::little;
  // On a big-endian machine this loop is never entered and the character loop below does all the
  // work. At least eight characters must remain, so the load stays inside the sentence.
  for (; kWords && end - text >= 8; text += 8) {
    std::uint64_t word;
    // Copied because text may stand at an address not aligned for a 64-bit load.
    std::memcpy(&word, text, sizeof word);
    const std::uint64_t stars = bytesEqual(word, kStars);
    std::uint64_t commas = bytesEqual(word, kCommas);
    // Keeps only commas before the first star. With a star in byte 2 its mark is bit 23, and the
    // mask covers bits 0 to 22, which leaves the marks of bytes 0 and 1.
    if (stars != 0) commas &= (stars & (~stars + 1)) - 1;
    while (commas != 0) {
      cut(text + std::countr_zero(commas) / 8);
      if (count_ == kMaxFields) return;
      // Clears the lowest mark, so the commas are cut from left to right.
      commas &= commas - 1;
    }
    if (stars != 0) {
      // Moving end to the star stops the loop below at once and closes the last field there,
      // without the checksum.
      end = text + std::countr_zero(stars) / 8;
      text = end;
      break;
    }
  }
  for (; text < end && *text != '*'; ++text) {
    if (*text != ',') continue;
    cut(text);
    if (count_ == kMaxFields) return;
  }
  // No comma follows the last field, so it is added here. Even an empty sentence gets one empty
  // field, so fields_[0], which kind() and talker() read unchecked, is set.
  fields_[count_++] =
      std::string_view(start, static_cast<std::size_t>(std::min(text, end) - start));
}

std::string_view SentenceFields::kind() const {
  const std::string_view address = fields_[0];
  // The empty view returned here equals no sentence kind, so every decoder refuses such an
  // address.
  if (address.size() != 5 || address[0] == 'P') return {};
  return address.substr(2);
}

std::string_view SentenceFields::talker() const {
  const std::string_view address = fields_[0];
  if (address.size() != 5 || address[0] == 'P') return {};
  return address.substr(0, 2);
}

// A plain decimal of up to 15 digits, as every NMEA field is: its digits
// and the power of ten are exact doubles, so one division rounds correctly.
// Anything else goes to from_chars.
std::optional<double> parseNumber(std::string_view field) {
  // from_chars does not accept a leading plus.
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = field.front() == '-';
  std::uint64_t digits = 0;
  int count = 0;
  // Stays -1 until the point is seen, then counts the digits after it. "-12.50" gives digits 1250
  // and fraction 2, so 1250 / 100 = 12.5, then negated.
  int fraction = -1;
  for (std::size_t i = negative ? 1 : 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '.' && fraction < 0) {
      fraction = 0;
    } else if (isDigit(c) && count < 15) {
      digits = digits * 10 + static_cast<unsigned>(c - '0');
      ++count;
      if (fraction >= 0) ++fraction;
    } else {
      // A second point, a sixteenth digit or a foreign character ends the quick way. Text without
      // digits, such as "-", leaves count at 0 and also goes on to from_chars.
      count = -1;
      break;
    }
  }
  if (count > 0) {
    const double value = static_cast<double>(digits) / kPowersOfTen[std::max(fraction, 0)];
    return negative ? -value : value;
  }
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(field.data(), field.data() + field.size(), value, std::chars_format::fixed);
  // The whole field must be used up: "1e5" stops at the 'e' in fixed format and is refused.
  // from_chars also reads "inf" and "nan", hence the test for a finite value.
  if (error != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<TimeOfDay> parseTimeOfDay(std::string_view field) {
  const int hours = twoDigits(field, 0);
  const int minutes = twoDigits(field, 2);
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
  // substr cannot throw here, since both pairs of digits were found and the field has at least
  // four characters.
  const std::string_view secondsText = field.substr(4);
  if (secondsText.empty() || !isDigit(secondsText[0])) return std::nullopt;
  const auto seconds = parseNumber(secondsText);
  // 60 is a leap second; it still ends within the day's last minute.
  if (!seconds || *seconds >= 61.0) return std::nullopt;
  const auto milliseconds = static_cast<TimeOfDay>(std::lround(*seconds * 1000.0));
  // "093000.00" gives 570 * 60000 = 34200000. The limit matters at the end of the day: 23:59:60,
  // or 59.9996 seconds rounded up, would give 86400000, which belongs to the next day, and becomes
  // 86399999.
  return std::min((hours * 60 + minutes) * 60000 + milliseconds, kMillisecondsPerDay - 1);
}

std::optional<Date> parseDate(std::string_view field) {
  if (field.size() != 6) return std::nullopt;
  const int day = twoDigits(field, 0);
  const int month = twoDigits(field, 2);
  const int year = twoDigits(field, 4);
  if (day < 1 || day > 31 || month < 1 || month > 12 || year < 0) return std::nullopt;
  // "140526" is 14 May 2026; year 80 gives 1980 and 79 gives 2079.
  return Date{year >= 80 ? 1900 + year : 2000 + year, month, day};
}

std::optional<double> parseLatitude(std::string_view value, std::string_view hemisphere) {
  const char side = letter(hemisphere);
  // Without a hemisphere letter the sign is unknown, so the whole value is dropped.
  if (side != 'N' && side != 'S') return std::nullopt;
  const auto angle = parseAngle(value, 2, 90.0);
  if (!angle) return std::nullopt;
  return side == 'S' ? -*angle : *angle;
}

std::optional<double> parseLongitude(std::string_view value, std::string_view hemisphere) {
  const char side = letter(hemisphere);
  if (side != 'E' && side != 'W') return std::nullopt;
  // Longitude has three degree digits: "00507.3008" is 5 + 7.3008 / 60 = 5.12168, negative when
  // west.
  const auto angle = parseAngle(value, 3, 180.0);
  if (!angle) return std::nullopt;
  return side == 'W' ? -*angle : *angle;
}

bool modeIsFix(char mode) {
  // An absent letter, held as 0, also gives false, so a caller that must tell it from 'N' has to
  // test for 0 itself.
  return mode == 'A' || mode == 'D' || mode == 'P' || mode == 'R' || mode == 'F';
}

std::optional<Gga> decodeGga(std::string_view sentence) {
  return decodeGga(SentenceFields(sentence));
}

std::optional<Gga> decodeGga(const SentenceFields& f) {
  // Ten fields reach up to the altitude; the geoid separation in field 11 may be missing and is
  // then unknown.
  if (!kindIs(f, "GGA", 10)) return std::nullopt;
  Gga gga;
  gga.time = parseTimeOfDay(f[1]);
  gga.latitude = parseLatitude(f[2], f[3]);
  gga.longitude = parseLongitude(f[4], f[5]);
  // The range is tested before the cast, so quality holds only named values of the enum.
  if (const auto quality = parseInteger(f[6]); quality && *quality >= 0 && *quality <= 8) {
    gga.quality = static_cast<Quality>(*quality);
  }
  gga.satellitesUsed = parseInteger(f[7]);
  gga.hdop = parseDop(f[8]);
  gga.altitude = parseNumber(f[9]);
  gga.geoidSeparation = parseNumber(f[11]);
  return gga;
}

std::optional<Rmc> decodeRmc(std::string_view sentence) {
  return decodeRmc(SentenceFields(sentence));
}

std::optional<Rmc> decodeRmc(const SentenceFields& f) {
  // Ten fields reach up to the date. Variation, mode and navigational status may be missing.
  if (!kindIs(f, "RMC", 10)) return std::nullopt;
  Rmc rmc;
  rmc.time = parseTimeOfDay(f[1]);
  rmc.valid = letter(f[2]) == 'A';
  rmc.latitude = parseLatitude(f[3], f[4]);
  rmc.longitude = parseLongitude(f[5], f[6]);
  rmc.speedKnots = parseSpeed(f[7]);
  rmc.course = parseCourse(f[8]);
  rmc.date = parseDate(f[9]);
  if (const auto variation = parseNumber(f[10])) {
    const char side = letter(f[11]);
    // East is positive, so 2.1 with 'W' becomes -2.1. A variation without its letter is left
    // unknown.
    if (side == 'E' || side == 'W') rmc.magneticVariation = side == 'W' ? -*variation : *variation;
  }
  rmc.mode = letter(f[12]);
  rmc.navigationalStatus = letter(f[13]);
  return rmc;
}

std::optional<Gsa> decodeGsa(std::string_view sentence) {
  return decodeGsa(SentenceFields(sentence));
}

std::optional<Gsa> decodeGsa(const SentenceFields& f) {
  // Eighteen fields are the address, two mode fields, twelve satellite slots and three DOPs; the
  // system ID after them is optional.
  if (!kindIs(f, "GSA", 18)) return std::nullopt;
  Gsa gsa;
  if (const auto mode = parseInteger(f[2]); mode && *mode >= 1 && *mode <= 3) {
    gsa.mode = static_cast<FixMode>(*mode);
  }
  for (std::size_t slot = 0; slot < gsa.used.size(); ++slot) {
    const auto id = parseInteger(f[3 + slot]);
    // Empty slots are skipped, so the numbers found stand together at the front of used. The upper
    // limit keeps the cast to 16 bits from changing the number.
    if (id && *id > 0 && *id <= 0xFFFF) gsa.used[gsa.usedCount++] = static_cast<std::uint16_t>(*id);
  }
  gsa.pdop = parseDop(f[15]);
  gsa.hdop = parseDop(f[16]);
  gsa.vdop = parseDop(f[17]);
  gsa.systemId = parseInteger(f[18]);
  return gsa;
}

std::optional<Vtg> decodeVtg(std::string_view sentence) {
  return decodeVtg(SentenceFields(sentence));
}

std::optional<Vtg> decodeVtg(const SentenceFields& f) {
  // NMEA 2.3 and later: value and unit letter pairs. Older receivers send
  // the four values without letters.
  if (f.kind() != "VTG") return std::nullopt;
  Vtg vtg;
  // The 'T' tells the two forms apart: in the form without letters field 2 is the magnetic course.
  // The mode in field 9 is optional and 0 when absent.
  if (f.size() >= 9 && f[2] == "T") {
    vtg.courseTrue = parseCourse(f[1]);
    vtg.courseMagnetic = parseCourse(f[3]);
    vtg.speedKnots = parseSpeed(f[5]);
    vtg.speedKmh = parseSpeed(f[7]);
    vtg.mode = letter(f[9]);
  } else if (f.size() >= 5) {
    vtg.courseTrue = parseCourse(f[1]);
    vtg.courseMagnetic = parseCourse(f[2]);
    vtg.speedKnots = parseSpeed(f[3]);
    vtg.speedKmh = parseSpeed(f[4]);
  } else {
    return std::nullopt;
  }
  return vtg;
}

std::optional<Zda> decodeZda(std::string_view sentence) {
  return decodeZda(SentenceFields(sentence));
}

std::optional<Zda> decodeZda(const SentenceFields& f) {
  if (!kindIs(f, "ZDA", 5)) return std::nullopt;
  Zda zda;
  zda.time = parseTimeOfDay(f[1]);
  const auto day = parseInteger(f[2]);
  const auto month = parseInteger(f[3]);
  const auto year = parseInteger(f[4]);
  // A date is set only when all three parts hold. The length test keeps a two-digit year such as
  // "26" from being taken as the year 26.
  if (day && month && year && f[4].size() == 4 && *day >= 1 && *day <= 31 && *month >= 1 &&
      *month <= 12) {
    zda.date = Date{*year, *month, *day};
  }
  zda.zoneHours = parseInteger(f[5]);
  zda.zoneMinutes = parseInteger(f[6]);
  return zda;
}

std::optional<Gns> decodeGns(std::string_view sentence) {
  return decodeGns(SentenceFields(sentence));
}

std::optional<Gns> decodeGns(const SentenceFields& f) {
  if (!kindIs(f, "GNS", 11)) return std::nullopt;
  Gns gns;
  gns.time = parseTimeOfDay(f[1]);
  gns.latitude = parseLatitude(f[2], f[3]);
  gns.longitude = parseLongitude(f[4], f[5]);
  // Letters past the eight that the record can hold are dropped, so "AAN" gives a count of 3 and a
  // field of ten letters gives 8.
  gns.modeCount = std::min(f[6].size(), gns.modeLetters.size());
  std::copy_n(f[6].begin(), gns.modeCount, gns.modeLetters.begin());
  gns.satellitesUsed = parseInteger(f[7]);
  gns.hdop = parseDop(f[8]);
  gns.altitude = parseNumber(f[9]);
  gns.geoidSeparation = parseNumber(f[10]);
  return gns;
}

std::optional<Gll> decodeGll(std::string_view sentence) {
  return decodeGll(SentenceFields(sentence));
}

std::optional<Gll> decodeGll(const SentenceFields& f) {
  // Only the position is required. When the status field is missing, valid stays false and mode is
  // 0.
  if (!kindIs(f, "GLL", 5)) return std::nullopt;
  Gll gll;
  gll.latitude = parseLatitude(f[1], f[2]);
  gll.longitude = parseLongitude(f[3], f[4]);
  gll.time = parseTimeOfDay(f[5]);
  gll.valid = letter(f[6]) == 'A';
  gll.mode = letter(f[7]);
  return gll;
}

}  // namespace veltrana::nmea

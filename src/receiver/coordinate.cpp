#include "receiver/coordinate.h"

#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace veltrana {
namespace {

bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::size_t skipSpace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  return i;
}

bool isSign(char c) { return c == '+' || c == '-'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::array<double, 16> kPowersOfTen = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// "ddd.ddd" with at most 15 digits and no exponent: the digits and the power of
// ten are exact doubles and one division rounds correctly, so the result is
// the one strtod gives. False when the text needs the general conversion.
bool shortDecimal(const char* text, const char* end, double& value) {
  std::uint64_t digitsValue = 0;
  int digits = 0;
  int fractionDigits = 0;
  for (; text < end && isDigit(*text); ++text, ++digits) {
    digitsValue = digitsValue * 10 + static_cast<unsigned>(*text - '0');
  }
  if (text < end && *text == '.') {
    for (++text; text < end && isDigit(*text); ++text, ++digits, ++fractionDigits) {
      digitsValue = digitsValue * 10 + static_cast<unsigned>(*text - '0');
    }
  }
  if (digits == 0 || digits > 15) return false;
  if (text < end && (*text == 'e' || *text == 'E')) return false;
  value = static_cast<double>(digitsValue) / kPowersOfTen[fractionDigits];
  return true;
}

double strtodOf(std::string_view text) {
  const std::string terminated(text);
  return std::strtod(terminated.c_str(), nullptr);
}

}  // namespace

long leadingInteger(std::string_view text) {
  std::size_t i = skipSpace(text);
  bool negative = false;
  if (i < text.size() && isSign(text[i])) negative = text[i++] == '-';
  // Below this bound another digit cannot overflow; only above it is the exact
  // test needed.
  constexpr long kSafe = (LONG_MAX - 9) / 10;
  long value = 0;
  bool overflow = false;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const int digit = text[i] - '0';
    if (value > kSafe && value > (LONG_MAX - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  // Saturates as strtol does; LONG_MIN is also the exact value of its own text.
  if (overflow) return negative ? LONG_MIN : LONG_MAX;
  return negative ? -value : value;
}

double leadingDouble(std::string_view text) {
  const std::size_t start = skipSpace(text);
  const char* begin = text.data() + start;
  const char* end = text.data() + text.size();
  bool negative = false;
  if (begin < end && isSign(*begin)) negative = *begin++ == '-';
  if (begin < end && isSign(*begin)) return 0.0;  // only one sign
  // Hex floats and out-of-range values are rare: leave them to strtod itself.
  if (end - begin >= 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
    return strtodOf(text);
  }
  double value = 0.0;
  if (!shortDecimal(begin, end, value)) {
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error == std::errc::invalid_argument) return 0.0;
    if (error == std::errc::result_out_of_range) return strtodOf(text);
  }
  return negative ? -value : value;
}

namespace {

// The usual case, digits from the first character on and plain minutes at the
// offset, read in one go; false sends the text through the general rule.
bool plainCoordinate(std::string_view text, std::size_t digitOffset, double& degrees,
                     double& minutes) {
  // Short enough that strtol cannot saturate, whatever the width of long.
  constexpr std::size_t kMaxWholeDigits = std::numeric_limits<long>::digits10;
  std::uint64_t whole = 0;
  std::size_t i = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    if (i == kMaxWholeDigits) return false;
    whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (i == 0) return false;
  const auto wholeDegrees = whole / 100;  // ddmm: the degrees truncate
  degrees = static_cast<double>(wholeDegrees);
  if (digitOffset >= text.size()) {
    minutes = 0.0;
    return true;
  }
  const char* begin = text.data() + digitOffset;
  const char* end = text.data() + text.size();
  if (!isDigit(*begin) && *begin != '.') return false;
  if (end - begin >= 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) return false;
  return shortDecimal(begin, end, minutes);
}

}  // namespace

double parseCoordinate(std::string_view text, std::size_t digitOffset, int sign) {
  if (sign == 0) return 0.0;  // also when the digits read as infinity
  if (text.empty()) text = "0";
  double degrees = 0.0;
  double minutes = 0.0;
  if (!plainCoordinate(text, digitOffset, degrees, minutes)) {
    const auto wholeDegrees = leadingInteger(text) / 100;
    degrees = static_cast<double>(wholeDegrees);
    minutes = digitOffset < text.size() ? leadingDouble(text.substr(digitOffset)) : 0.0;
  }
  return (minutes / 60.0 + degrees) * sign;
}

int latitudeSign(std::string_view hemisphere) {
  const char letter = hemisphere.empty() ? ' ' : hemisphere.front();
  return letter == 'N' ? 1 : letter == 'S' ? -1 : 0;
}

int longitudeSign(std::string_view hemisphere) {
  const char letter = hemisphere.empty() ? ' ' : hemisphere.front();
  return letter == 'E' ? 1 : letter == 'W' ? -1 : 0;
}

}  // namespace veltrana

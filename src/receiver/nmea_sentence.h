#pragma once
// Sentence-level rules that need no context: buffer sizes, the 8-bit form of a
// sentence, numbers and the coordinate rule. The checksum is in checksum.h.
#include <cstddef>
#include <span>
#include <string_view>

namespace veltrana {

// Buffer sizes of the parsers, terminator included. A sentence or field that
// does not fit is rejected rather than cut.
inline constexpr std::size_t kSentenceBufferSize = 1008;
inline constexpr std::size_t kMaxSentenceLength = kSentenceBufferSize - 1;
inline constexpr std::size_t kKindFieldSize = 1024;
inline constexpr std::size_t kValueFieldSize = 256;
inline constexpr std::size_t kHemisphereFieldSize = 32;

// 8-bit form of a UTF-16 text, up to its first zero unit, through the ANSI
// code page. Never writes beyond destination; always terminates a non-empty
// destination. Returns the length written.
std::size_t toNarrow(std::u16string_view text, std::span<char> destination);

// strtol and strtod meaning (leading white space, one sign, a "0x" prefix for
// strtod), without their locale dependence for the plain decimal forms.
long leadingInteger(std::string_view text);
double leadingDouble(std::string_view text);

// Decimal degrees from ddmm.mmm (digitOffset 2) or dddmm.mmm (3) text.
double parseCoordinate(std::string_view text, std::size_t digitOffset, int sign);
// +1, -1, or 0 for any other letter; an empty field reads as a space.
int latitudeSign(std::string_view hemisphere);
int longitudeSign(std::string_view hemisphere);

}  // namespace veltrana

#pragma once
// The receiver's text: the 8-bit form of a sentence, and the test for NMEA
// traffic in text read from a port.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace veltrana {

// 8-bit form of a UTF-16 text, up to its first zero unit, through the ANSI
// code page. Never writes beyond destination; always terminates a non-empty
// destination. Returns the length written.
std::size_t toNarrow(std::u16string_view text, std::span<char> destination);

// "$G" followed by the talker letter of GPS, combined, GLONASS, Galileo,
// BeiDou or QZSS. Current multi-constellation receivers rarely say "$GP" in
// every sentence.
bool isNmeaTalkerLetter(char32_t letter);
bool containsNmeaTalker(std::u16string_view text);
bool containsNmeaTalker(std::string_view text);
bool containsNmeaTalker(std::span<const std::uint8_t> bytes);

}  // namespace veltrana

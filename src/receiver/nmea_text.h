#pragma once
// The test for NMEA traffic in text read from a port: "$G" followed by the
// talker letter of GPS, combined, GLONASS, Galileo, BeiDou or QZSS. Current
// multi-constellation receivers rarely say "$GP" in every sentence.
#include <cstdint>
#include <span>
#include <string_view>

namespace veltrana {

bool isNmeaTalkerLetter(char32_t letter);
bool containsNmeaTalker(std::u16string_view text);
bool containsNmeaTalker(std::string_view text);
bool containsNmeaTalker(std::span<const std::uint8_t> bytes);

}  // namespace veltrana

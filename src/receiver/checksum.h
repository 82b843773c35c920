#pragma once
// The NMEA checksum: the XOR of every byte between '$' and '*', written as two
// hex digits after the '*'.
#include <string>
#include <string_view>

namespace veltrana {

// True when the sentence starts with '$', ends in '*' and exactly two hex
// digits (either case), and those equal the XOR of the bytes between them.
bool checksumMatches(std::string_view sentence);

// "$" + body + "*" + the XOR of body in two upper-case hex digits, without a
// line end: the sentence a receiver would send for body.
std::string withChecksum(std::string_view body);

}  // namespace veltrana

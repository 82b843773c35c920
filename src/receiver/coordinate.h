#pragma once
// The coordinate rule of the position sentences, and the strtol and strtod
// readings it is made of.
#include <cstddef>
#include <string_view>

namespace veltrana {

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

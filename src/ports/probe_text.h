#pragma once
// What the probes look for in bytes read from a port.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace veltrana::ports {

// The received bytes from offset on, without their zero bytes: receivers that
// mix binary messages into NMEA send zeros. Empty when no more than offset
// bytes arrived.
std::string examinedText(std::span<const std::uint8_t> received, std::size_t offset);
// Appends the bytes to text, leaving out zero bytes.
void appendWithoutZeros(std::string& text, std::span<const std::uint8_t> bytes);

}  // namespace veltrana::ports

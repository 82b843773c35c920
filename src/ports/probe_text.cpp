/*
 * Turns received bytes into text to search for NMEA, without the zero bytes.
 */
#include "ports/probe_text.h"

namespace veltrana::ports {

std::string examinedText(std::span<const std::uint8_t> received, std::size_t offset) {
  std::string text;
  // subspan requires an offset within the data; 100 bytes at offset 100 give empty text.
  if (received.size() > offset) appendWithoutZeros(text, received.subspan(offset));
  return text;
}

void appendWithoutZeros(std::string& text, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    if (byte != 0) text += static_cast<char>(byte);
  }
}

}  // namespace veltrana::ports

/*
 * Verifies and builds the checksum of NMEA sentences. Checking and building share one XOR routine,
 * so a sentence made by withChecksum passes checksumMatches. The receiver context's two overloads
 * end in the same check, the wide one after narrowing its text into a buffer the context keeps.
 */
#include "receiver/checksum.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "receiver/nmea_text.h"
#include "receiver/receiver_context.h"

namespace veltrana {
namespace {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// XOR of all bytes, eight at a time: a sentence's body is usually 60-80 bytes.
unsigned xorOfBytes(std::string_view text) {
  std::uint64_t wide = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, text.data() + i, sizeof chunk);
    wide ^= chunk;
  }
  // Each fold XORs the upper half into the lower, so the low byte ends up as the XOR of all eight
  // bytes; their order in the word does not matter.
  wide ^= wide >> 32;
  wide ^= wide >> 16;
  wide ^= wide >> 8;
  unsigned result = static_cast<unsigned>(wide & 0xFF);
  for (; i < text.size(); ++i) result ^= static_cast<unsigned char>(text[i]);
  return result;
}

}  // namespace

bool checksumMatches(std::string_view sentence) {
  const std::size_t length = sentence.size();
  // Four characters is the shortest form: "$*00" has an empty body, whose XOR is 0. The length
  // test must come first, since front() and length - 3 rely on it.
  if (length < 4 || sentence.front() != '$' || sentence[length - 3] != '*') return false;
  const int high = hexDigitValue(sentence[length - 2]);
  const int low = hexDigitValue(sentence[length - 1]);
  if (high < 0 || low < 0) return false;
  return xorOfBytes(sentence.substr(1, length - 4)) == static_cast<unsigned>(high * 16 + low);
}

std::string withChecksum(std::string_view body) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", xorOfBytes(body));
  // Appending, not "$" + string: GCC 12 warns falsely about that form at -O3.
  std::string sentence = "$";
  sentence.append(body).append("*").append(digits);
  return sentence;
}

bool ReceiverContext::verifyChecksum(std::string_view sentence) const {
  return checksumMatches(sentence);
}

bool ReceiverContext::verifyChecksum(std::u16string_view sentence) {
  if (narrowBuffer_.size() < sentence.size() + 1) narrowBuffer_.resize(sentence.size() + 1);
  const std::size_t length = toNarrow(sentence, narrowBuffer_);
  return checksumMatches({narrowBuffer_.data(), length});
}

}  // namespace veltrana

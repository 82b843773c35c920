#include <array>
#include <string_view>

#include "receiver/nmea_sentence.h"
#include "receiver/receiver_context.h"

namespace veltrana {
namespace {

// The kind follows the '$' and the two talker characters, which are not looked at.
constexpr std::size_t kKindPosition = 3;

bool isStop(char c) { return c == '\0' || c == ',' || c == '\r' || c == '*'; }

}  // namespace

bool ReceiverContext::nextField(char* destination, std::size_t capacity, const char* text,
                                std::size_t& position, std::size_t endIndex) {
  std::size_t index = position;
  std::size_t written = 0;
  bool fits = capacity > 0;
  for (; index < endIndex && !isStop(text[index]); ++index) {
    if (text[index] == '-') continue;
    if (written + 1 < capacity) {
      destination[written++] = text[index];
    } else {
      fits = false;
    }
  }
  if (capacity > 0) destination[written] = '\0';
  if (!fits || index >= endIndex || text[index] != ',') return false;
  position = index + 1;
  return true;
}

void ReceiverContext::dispatchSentence(std::u16string_view sentence) {
  const std::size_t terminator = sentence.find(u'\0');
  if (terminator != std::u16string_view::npos) sentence = sentence.substr(0, terminator);
  if (sentence.size() > kMaxSentenceLength) return;
  std::array<char, kSentenceBufferSize> narrow;
  const std::size_t length = toNarrow(sentence, narrow);
  dispatchSentence(std::string_view(narrow.data(), length));
}

void ReceiverContext::dispatchSentence(std::string_view sentence) {
  if (sentence.size() > kMaxSentenceLength) return;
  std::array<char, kKindFieldSize> kind;
  std::size_t position = kKindPosition;
  if (!nextField(kind.data(), kind.size(), sentence.data(), position, sentence.size())) return;
  const std::string_view kindText(kind.data());
  const bool gga = kindText == "GGA";
  const bool rmc = !gga && kindText == "RMC";
  if (!gga && !rmc && kindText != "GSV" && kindText != "GSA") return;
  if (receptionState.load() == 0) receptionState = 1;
  if (gga) parseGga(sentence.data(), sentence.size());
  if (rmc) parseRmc(sentence.data(), sentence.size());
}

void ReceiverContext::parseGga(const char* text, std::size_t endIndex) {
  std::array<char, kValueFieldSize> field;
  std::size_t position = 0;
  // The '$' with talker and kind, then the time.
  for (int skipped = 0; skipped < 2; ++skipped) {
    if (!nextField(field.data(), field.size(), text, position, endIndex)) return;
  }
  storeCoordinates(text, position, endIndex);
}

void ReceiverContext::parseRmc(const char* text, std::size_t endIndex) {
  std::array<char, kValueFieldSize> field;
  std::size_t position = 0;
  // The '$' with talker and kind, the time, and the status, which is not
  // looked at: a void fix moves the position like any other.
  for (int skipped = 0; skipped < 3; ++skipped) {
    if (!nextField(field.data(), field.size(), text, position, endIndex)) return;
  }
  storeCoordinates(text, position, endIndex);
}

bool ReceiverContext::storeCoordinates(const char* text, std::size_t& position,
                                       std::size_t endIndex) {
  std::array<char, kValueFieldSize> value;
  std::array<char, kHemisphereFieldSize> hemisphere;
  if (!nextField(value.data(), value.size(), text, position, endIndex)) return false;
  if (!nextField(hemisphere.data(), hemisphere.size(), text, position, endIndex)) return false;
  const double latitude = parseCoordinate(value.data(), 2, latitudeSign(hemisphere.data()));
  if (!nextField(value.data(), value.size(), text, position, endIndex)) return false;
  if (!nextField(hemisphere.data(), hemisphere.size(), text, position, endIndex)) return false;
  const double longitude = parseCoordinate(value.data(), 3, longitudeSign(hemisphere.data()));
  storePosition(latitude, longitude);
  return true;
}

}  // namespace veltrana

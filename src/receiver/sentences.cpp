#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "receiver/coordinate.h"
#include "receiver/nmea_text.h"
#include "receiver/receiver_context.h"
#include "receiver/sentence_limits.h"
#include "receiver/tokenizer.h"

namespace veltrana {
namespace {

// The kind follows the '$' and the two talker characters, which are not looked at.
constexpr std::size_t kKindPosition = 3;

struct Coordinates {
  Position position;
  bool given;  // some coordinate field holds text
};

// Latitude text and letter, longitude text and letter, all ended by ','.
std::optional<Coordinates> readCoordinates(FieldReader& fields) {
  std::array<char, kValueFieldSize> valueRoom;
  std::array<char, kHemisphereFieldSize> hemisphereRoom;
  std::string_view value;
  std::string_view hemisphere;
  if (!fields.next(valueRoom, value) || !fields.next(hemisphereRoom, hemisphere)) return {};
  const double latitude = parseCoordinate(value, 2, latitudeSign(hemisphere));
  bool given = !value.empty() || !hemisphere.empty();
  if (!fields.next(valueRoom, value) || !fields.next(hemisphereRoom, hemisphere)) return {};
  given = given || !value.empty() || !hemisphere.empty();
  return Coordinates{{latitude, parseCoordinate(value, 3, longitudeSign(hemisphere))}, given};
}

// The text of the next field, whatever ends it.
std::string_view peekField(FieldReader& fields, std::span<char> room) {
  std::string_view field;
  fields.next(room, field);
  return field;
}

// Skips count fields, each of which must end at a ','.
bool skipFields(FieldReader& fields, int count) {
  std::array<char, kValueFieldSize> room;
  std::string_view skipped;
  for (int field = 0; field < count; ++field) {
    if (!fields.next(room, skipped)) return false;
  }
  return true;
}

}  // namespace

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
  takeForGnss(sentence);
  dispatchPosition(sentence);
  if (sentenceObserver_) sentenceObserver_(sentence);
}

void ReceiverContext::dispatchPosition(std::string_view sentence) {
  std::array<char, kKindFieldSize> kindRoom;
  std::string_view kind;
  FieldReader kindField(sentence.data(), sentence.size(), kKindPosition);
  if (!kindField.next(kindRoom, kind)) return;
  const bool gga = kind == "GGA";
  const bool rmc = !gga && kind == "RMC";
  if (!gga && !rmc && kind != "GSV" && kind != "GSA") return;
  if (receptionState.load() == kReceptionIdle) receptionState = kReceptionStarted;
  if (gga) parseGga(sentence.data(), sentence.size());
  if (rmc) parseRmc(sentence.data(), sentence.size());
}

// Every kind of sentence feeds the epoch; the display gets a copy only when
// an epoch is complete, not for every sentence.
void ReceiverContext::takeForGnss(std::string_view sentence) {
  if (gnssReset_.exchange(false)) {
    gnssTracker_ = GnssTracker{};
    gnssPublished_ = 0;
    std::lock_guard lock(gnssMutex_);
    gnss_ = GnssEpoch{};
  }
  gnssTracker_.take(sentence);
  if (gnssTracker_.publications() != gnssPublished_) {
    gnssPublished_ = gnssTracker_.publications();
    std::lock_guard lock(gnssMutex_);
    gnss_ = gnssTracker_.latest();
  }
}

GnssEpoch ReceiverContext::gnss() const {
  std::lock_guard lock(gnssMutex_);
  return gnss_;
}

// Receivers without a fix often repeat the last or a dead-reckoned position:
// it must not pass for a live one. Empty fields leave no position at all.
void ReceiverContext::storeReported(const Position& position, bool coordinatesGiven, bool fix) {
  noFix = !fix;
  if (!coordinatesGiven) {
    forgetPosition();
  } else if (fix) {
    storePosition(position.latitude, position.longitude);
  }
}

void ReceiverContext::parseGga(const char* text, std::size_t endIndex) {
  FieldReader fields(text, endIndex);
  // The '$' with talker and kind, then the time.
  if (!skipFields(fields, 2)) return;
  const auto coordinates = readCoordinates(fields);
  if (!coordinates) return;
  std::array<char, kValueFieldSize> room;
  const bool fix = peekField(fields, room) != "0";
  storeReported(coordinates->position, coordinates->given, fix);
}

void ReceiverContext::parseRmc(const char* text, std::size_t endIndex) {
  FieldReader fields(text, endIndex);
  // The '$' with talker and kind, then the time.
  if (!skipFields(fields, 2)) return;
  std::array<char, kValueFieldSize> room;
  std::string_view status;
  if (!fields.next(room, status)) return;
  const bool fix = status != "V";
  if (const auto coordinates = readCoordinates(fields)) {
    storeReported(coordinates->position, coordinates->given, fix);
  }
}

}  // namespace veltrana

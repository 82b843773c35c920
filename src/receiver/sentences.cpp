#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "receiver/nmea_sentence.h"
#include "receiver/receiver_context.h"

namespace veltrana {
namespace {

// The kind follows the '$' and the two talker characters, which are not looked at.
constexpr std::size_t kKindPosition = 3;

// What the tokenizer does with each character: most are copied.
constexpr std::uint8_t kCopied = 0;
constexpr std::uint8_t kStop = 1;
constexpr std::uint8_t kDropped = 2;

constexpr std::array<std::uint8_t, 256> kCharacterRoles = [] {
  std::array<std::uint8_t, 256> roles{};
  for (const char stop : {'\0', ',', '\r', '*'}) roles[static_cast<unsigned char>(stop)] = kStop;
  roles['-'] = kDropped;
  return roles;
}();

struct FieldExtent {
  std::size_t end;  // index of the stop character, or the end index
  bool hasDropped;
};

FieldExtent scanField(const char* text, std::size_t position, std::size_t endIndex) {
  std::uint8_t seen = kCopied;
  std::size_t index = position;
  for (; index < endIndex; ++index) {
    const std::uint8_t role = kCharacterRoles[static_cast<unsigned char>(text[index])];
    if (role == kStop) break;
    seen |= role;
  }
  return {index, seen != kCopied};
}

// Copies text[from, to) without '-' into destination while room is left for
// the terminator; returns how many characters the field has without '-'.
std::size_t copyWithoutDashes(char* destination, std::size_t capacity, const char* text,
                              std::size_t from, std::size_t to) {
  std::size_t kept = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] == '-') continue;
    if (kept + 1 < capacity) destination[kept] = text[i];
    ++kept;
  }
  return kept;
}

bool endedAtComma(const char* text, std::size_t stop, std::size_t endIndex) {
  return stop < endIndex && text[stop] == ',';
}

// The parsers' view of the tokenizer: a field that needs no '-' removed is
// looked at where it lies instead of being copied. Same rules as nextField,
// with room (its size the capacity) used only when a '-' must go.
class FieldReader {
 public:
  FieldReader(const char* text, std::size_t endIndex, std::size_t position = 0)
      : text_(text), endIndex_(endIndex), position_(position) {}

  bool next(std::span<char> room, std::string_view& field) {
    const FieldExtent extent = scanField(text_, position_, endIndex_);
    std::size_t length = extent.end - position_;
    if (extent.hasDropped) {
      length = copyWithoutDashes(room.data(), room.size(), text_, position_, extent.end);
      field = std::string_view(room.data(), std::min(length, room.size() - 1));
    } else {
      field = std::string_view(text_ + position_, length);
    }
    if (length >= room.size() || !endedAtComma(text_, extent.end, endIndex_)) return false;
    position_ = extent.end + 1;
    return true;
  }

 private:
  const char* text_;
  std::size_t endIndex_;
  std::size_t position_;
};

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

bool ReceiverContext::nextField(char* destination, std::size_t capacity, const char* text,
                                std::size_t& position, std::size_t endIndex) {
  if (capacity == 0) return false;
  const FieldExtent extent = scanField(text, position, endIndex);
  std::size_t length = extent.end - position;
  if (extent.hasDropped) {
    length = copyWithoutDashes(destination, capacity, text, position, extent.end);
  } else {
    std::memcpy(destination, text + position, std::min(length, capacity - 1));
  }
  destination[std::min(length, capacity - 1)] = '\0';
  if (length >= capacity || !endedAtComma(text, extent.end, endIndex)) return false;
  position = extent.end + 1;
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

// Receivers without a fix often repeat the last or a dead-reckoned position:
// it must not pass for a live one. Empty fields still store 0, 0.
void ReceiverContext::storeReported(const Position& position, bool coordinatesGiven, bool fix) {
  noFix = fix ? 0 : 1;
  if (fix || !coordinatesGiven) storePosition(position.latitude, position.longitude);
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

#pragma once
// The field tokenizer of the sentence parsers: fields end at ',', '*', CR or
// a zero byte, and every '-' in a field is dropped.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace veltrana {
namespace tokenizer {

// What the tokenizer does with each character: most are copied.
inline constexpr std::uint8_t kCopied = 0;
inline constexpr std::uint8_t kStop = 1;
inline constexpr std::uint8_t kDropped = 2;

inline constexpr std::array<std::uint8_t, 256> kCharacterRoles = [] {
  std::array<std::uint8_t, 256> roles{};
  for (const char stop : {'\0', ',', '\r', '*'}) roles[static_cast<unsigned char>(stop)] = kStop;
  roles['-'] = kDropped;
  return roles;
}();

struct FieldExtent {
  std::size_t end;  // index of the stop character, or the end index
  bool hasDropped;
};

inline FieldExtent scanField(const char* text, std::size_t position, std::size_t endIndex) {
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
inline std::size_t copyWithoutDashes(char* destination, std::size_t capacity, const char* text,
                                     std::size_t from, std::size_t to) {
  std::size_t kept = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] == '-') continue;
    if (kept + 1 < capacity) destination[kept] = text[i];
    ++kept;
  }
  return kept;
}

inline bool endedAtComma(const char* text, std::size_t stop, std::size_t endIndex) {
  return stop < endIndex && text[stop] == ',';
}

}  // namespace tokenizer

// The parsers' view of the tokenizer: a field that needs no '-' removed is
// looked at where it lies instead of being copied. Same rules as nextField,
// with room (its size the capacity) used only when a '-' must go.
class FieldReader {
 public:
  FieldReader(const char* text, std::size_t endIndex, std::size_t position = 0)
      : text_(text), endIndex_(endIndex), position_(position) {}

  bool next(std::span<char> room, std::string_view& field) {
    const tokenizer::FieldExtent extent = tokenizer::scanField(text_, position_, endIndex_);
    std::size_t length = extent.end - position_;
    if (extent.hasDropped) {
      length = tokenizer::copyWithoutDashes(room.data(), room.size(), text_, position_, extent.end);
      field = std::string_view(room.data(), std::min(length, room.size() - 1));
    } else {
      field = std::string_view(text_ + position_, length);
    }
    if (length >= room.size() || !tokenizer::endedAtComma(text_, extent.end, endIndex_))
      return false;
    position_ = extent.end + 1;
    return true;
  }

 private:
  const char* text_;
  std::size_t endIndex_;
  std::size_t position_;
};

}  // namespace veltrana

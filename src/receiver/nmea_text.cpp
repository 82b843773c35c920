/*
 * Converts UTF-16 text to 8 bits and looks for the start of an NMEA sentence, with one search
 * shared by wide text, narrow text and raw bytes.
 */
#include "receiver/nmea_text.h"

#include <cstddef>

#include "platform/text.h"

namespace veltrana {
namespace {

template <typename Text>
bool containsTalker(Text text) {
  // i + 2 < size() keeps all three reads inside and skips texts under three units, where size() -
  // 2 would wrap; "x$GN" matches at i = 1.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '$' && text[i + 1] == 'G' &&
        isNmeaTalkerLetter(static_cast<char32_t>(text[i + 2]))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::size_t toNarrow(std::u16string_view text, std::span<char> destination) {
  const std::size_t terminator = text.find(u'\0');
  if (terminator != std::u16string_view::npos) text = text.substr(0, terminator);
  return platform::utf16ToAnsi(text, destination);
}

bool isNmeaTalkerLetter(char32_t letter) {
  switch (letter) {
    case 'P':
    case 'N':
    case 'L':
    case 'A':
    case 'B':
    case 'Q':
      return true;
    default:
      return false;
  }
}

bool containsNmeaTalker(std::u16string_view text) { return containsTalker(text); }

bool containsNmeaTalker(std::string_view text) { return containsTalker(text); }

bool containsNmeaTalker(std::span<const std::uint8_t> bytes) { return containsTalker(bytes); }

}  // namespace veltrana

/*
 * Turns bytes that arrive in pieces of any size into text lines and hands each sentence whose
 * checksum matches to a callback. The first three bytes settle the encoding; later bytes pass
 * through a UTF-16 to 8-bit step if needed, then the line cutter, then the checksum test. Half
 * units and unfinished lines are carried over to the next piece, so a cut may fall even inside a
 * character. The caller must end each input, or its last line stays unread and its encoding is
 * applied to the next input.
 */
#include "receiver/nmea_input.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/text.h"
#include "receiver/checksum.h"

namespace veltrana {
namespace {

// Enough for the longest mark tested, the three bytes EF BB BF.
constexpr std::size_t kBytesToDecide = 3;
constexpr char16_t kByteOrderMark = 0xFEFF;

// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

}  // namespace

void NmeaTextReader::feed(std::span<const std::uint8_t> bytes) {
  if (encoding_ == Encoding::Undecided) {
    while (!bytes.empty() && start_.size() < kBytesToDecide) {
      start_.push_back(static_cast<char>(bytes.front()));
      bytes = bytes.subspan(1);
    }
    if (start_.size() < kBytesToDecide) return;
    decide();
  }
  feedDecided(bytes);
}

// Our logs begin with a byte-order mark; a UTF-16 file without one still
// shows a zero byte beside its first '$'.
void NmeaTextReader::decide() {
  // rest only views these bytes, so they need an owner that outlives the call below.
  const std::string start = std::exchange(start_, {});
  std::string_view rest = start;
  if (startsWith(start, "\xFF\xFE")) {
    encoding_ = Encoding::Utf16Le;
    rest.remove_prefix(2);
  } else if (startsWith(start, "\xFE\xFF")) {
    encoding_ = Encoding::Utf16Be;
    rest.remove_prefix(2);
  } else if (startsWith(start, "\xEF\xBB\xBF")) {
    encoding_ = Encoding::Narrow;
    rest.remove_prefix(3);
  } else if (start.size() >= 2 && start[1] == '\0' && start[0] != '\0') {
    encoding_ = Encoding::Utf16Le;
  } else if (start.size() >= 2 && start[0] == '\0' && start[1] != '\0') {
    encoding_ = Encoding::Utf16Be;
  } else {
    encoding_ = Encoding::Narrow;
  }
  // In UTF-16 an odd byte is left over: of FF FE 24 only 24 remains, and it waits in oddByte_
  // until the next piece brings 00 and completes '$'.
  feedDecided({reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()});
}

void NmeaTextReader::feedDecided(std::span<const std::uint8_t> bytes) {
  if (encoding_ == Encoding::Narrow) {
    scanText({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    return;
  }
  narrowUtf16(bytes);
  scanText(narrow_);
}

// NMEA is ASCII; anything else goes through the same code page the viewer
// wrote the log with, so a sentence's checksum sees its original bytes.
void NmeaTextReader::narrowUtf16(std::span<const std::uint8_t> bytes) {
  narrow_.clear();
  const bool little = encoding_ == Encoding::Utf16Le;
  auto take = [&](std::uint8_t first, std::uint8_t second) {
    const auto unit = static_cast<char16_t>(little ? first | second << 8 : first << 8 | second);
    if (unit < 0x80) {
      narrow_.push_back(static_cast<char>(unit));
    } else if (unit != kByteOrderMark) {
      std::array<char, 2> ansi{};
      platform::utf16ToAnsi(std::u16string_view(&unit, 1), ansi);
      narrow_.push_back(ansi[0]);
    }
  };
  std::size_t i = 0;
  if (oddByteWaiting_ && !bytes.empty()) {
    take(oddByte_, bytes[0]);
    oddByteWaiting_ = false;
    i = 1;
  }
  // Written as i + 1 because size() - 1 would wrap on an empty piece.
  for (; i + 1 < bytes.size(); i += 2) take(bytes[i], bytes[i + 1]);
  if (i < bytes.size()) {
    oddByte_ = bytes[i];
    oddByteWaiting_ = true;
  }
}

void NmeaTextReader::scanText(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = 0;
    while (end < text.size() && !isLineEnd(text[end])) ++end;
    if (end == text.size()) {
      // partial_ stops growing at kMaxLine: with 4000 bytes held, room is 96, so a 200-byte piece
      // without a line end adds 96 and sets overlong_.
      const std::size_t room = kMaxLine - std::min(partial_.size(), kMaxLine);
      if (text.size() > room) overlong_ = true;
      partial_.append(text.substr(0, room));
      return;
    }
    if (partial_.empty() && !overlong_) {
      takeLine(text.substr(0, end));
    } else {
      if (partial_.size() + end > kMaxLine) overlong_ = true;
      if (!overlong_) partial_.append(text.substr(0, end));
      takeLine(partial_);
      partial_.clear();
    }
    // CR LF ends two lines here; the second is empty and takeLine drops it uncounted.
    text.remove_prefix(end + 1);
  }
}

void NmeaTextReader::takeLine(std::string_view line) {
  if (std::exchange(overlong_, false)) {
    ++counts_.badChecksum;
    return;
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.empty()) return;
  // Text in front of the '$' is cut off and does not spoil the sentence.
  const std::size_t dollar = line.find('$');
  if (dollar == std::string_view::npos) {
    ++counts_.otherLines;
    return;
  }
  const std::string_view sentence = line.substr(dollar);
  if (!checksumMatches(sentence)) {
    ++counts_.badChecksum;
    return;
  }
  ++counts_.sentences;
  // The view points into a buffer that is reused or released after the call, so a sink that keeps
  // the sentence must copy it.
  sink_(sentence);
}

void NmeaTextReader::endInput() {
  // An input of one or two bytes has not been decided yet; its bytes must be scanned before the
  // last line is taken.
  if (encoding_ == Encoding::Undecided && !start_.empty()) decide();
  // A cut record: a lone byte of a UTF-16 unit is no character.
  oddByteWaiting_ = false;
  if (!partial_.empty() || overlong_) {
    takeLine(partial_);
    partial_.clear();
  }
  encoding_ = Encoding::Undecided;
  start_.clear();
}

}  // namespace veltrana

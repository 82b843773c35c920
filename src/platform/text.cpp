#include "platform/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

namespace veltrana::platform {
namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F. The five bytes 1252
// leaves undefined map to the C1 control of the same value, so every byte
// survives a round trip.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char16_t kReplacement = 0xFFFD;

char16_t ansiToUnit(std::uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHighControls[byte - 0x80];
  return byte;
}

// True when one of the eight bytes is 0x80 to 0x9F: masked to its top three
// bits and compared with 100, such a byte becomes zero.
bool hasHighControl(const std::uint8_t* eight) {
  std::uint64_t word;
  std::memcpy(&word, eight, 8);
  const std::uint64_t x = (word & 0xE0E0E0E0E0E0E0E0u) ^ 0x8080808080808080u;
  return ((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) != 0;
}

// Four bytes to four 16-bit units, the first byte lowest.
std::uint64_t widen(std::uint32_t four) {
  std::uint64_t x = four;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFu;
  return (x | (x << 8)) & 0x00FF00FF00FF00FFu;
}

// The 1252 byte of a unit, or '?' when it has none.
char unitToAnsi(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
  const auto found = std::find(kHighControls.begin(), kHighControls.end(), unit);
  if (found == kHighControls.end()) return '?';
  return static_cast<char>(0x80 + (found - kHighControls.begin()));
}

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void appendUtf16(char32_t code, std::u16string& out) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
    return;
  }
  code -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (code >> 10));
  out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
}

// Decodes one UTF-8 sequence at text[i] and advances i past it; nullopt for a
// malformed, overlong or surrogate sequence, leaving i where it was.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || isHighSurrogate(code) || isLowSurrogate(code)) {
    return std::nullopt;
  }
  i += length;
  return code;
}

}  // namespace

// Every sentence logged passes here: eight bytes at a time while none of them
// is one of 0x80 to 0x9F, the only ones the table changes.
void appendAnsiToUtf16(std::span<const std::uint8_t> bytes, std::u16string& out) {
  const std::size_t start = out.size();
  out.resize(start + bytes.size());
  char16_t* units = out.data() + start;
  const std::uint8_t* source = bytes.data();
  std::size_t left = bytes.size();
  if constexpr (std::endian::native == std::endian::little) {
    for (; left >= 8 && !hasHighControl(source); left -= 8, source += 8, units += 8) {
      std::uint64_t word;
      std::memcpy(&word, source, 8);
      const std::uint64_t low = widen(static_cast<std::uint32_t>(word));
      const std::uint64_t high = widen(static_cast<std::uint32_t>(word >> 32));
      std::memcpy(units, &low, 8);
      std::memcpy(units + 4, &high, 8);
    }
  }
  for (; left > 0; --left) *units++ = ansiToUnit(*source++);
}

std::size_t utf16ToAnsi(std::u16string_view text, std::span<char> destination) {
  if (destination.empty()) return 0;
  const std::size_t room = destination.size() - 1;
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size() && written < room; ++i) {
    // A surrogate pair is one character and becomes one '?'.
    if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) ++i;
    destination[written++] = unitToAnsi(text[i]);
  }
  destination[written] = '\0';
  return written;
}

namespace {
template <typename Bytes>
void appendUnitsLe(std::u16string_view text, Bytes& out) {
  for (const char16_t unit : text) {
    out.push_back(static_cast<typename Bytes::value_type>(unit & 0xFF));
    out.push_back(static_cast<typename Bytes::value_type>(unit >> 8));
  }
}
}  // namespace

void appendUtf16Le(std::u16string_view text, std::string& out) { appendUnitsLe(text, out); }

void appendUtf16Le(std::u16string_view text, std::vector<std::uint8_t>& out) {
  appendUnitsLe(text, out);
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (isHighSurrogate(code) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (isHighSurrogate(code) || isLowSurrogate(code)) {
      code = kReplacement;
    }
    appendUtf8(code, out);
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // A malformed sequence gives the replacement character and skips one byte.
    const auto code = decodeUtf8(text, i);
    if (!code) ++i;
    appendUtf16(code.value_or(kReplacement), out);
  }
  return out;
}

std::optional<std::u16string> utf8ToUtf16Strict(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto code = decodeUtf8(text, i);
    if (!code) return std::nullopt;
    appendUtf16(*code, out);
  }
  return out;
}

std::string utf16ToAnsi(std::u16string_view text) {
  std::string out(text.size() + 1, '\0');
  out.resize(utf16ToAnsi(text, out));
  return out;
}

}  // namespace veltrana::platform

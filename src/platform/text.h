#pragma once
// Conversions between UTF-16 and 8-bit text. The 8-bit "ANSI" code page here is
// Windows-1252: NMEA is ASCII, and 1252 maps every byte a receiver may send.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::platform {

// Each byte becomes one UTF-16 unit through Windows-1252.
void appendAnsiToUtf16(std::span<const std::uint8_t> bytes, std::u16string& out);
// Writes at most destination.size() - 1 bytes and a terminating zero; units that
// have no 1252 form become '?'. Returns the number of bytes before the zero.
std::size_t utf16ToAnsi(std::u16string_view text, std::span<char> destination);

// The same into a string of its own.
std::string utf16ToAnsi(std::u16string_view text);

// UTF-16 as little-endian bytes, the order files and the registry hold it in.
void appendUtf16Le(std::u16string_view text, std::string& out);
void appendUtf16Le(std::u16string_view text, std::vector<std::uint8_t>& out);

std::string utf16ToUtf8(std::u16string_view text);
// Malformed sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
// nullopt when the text is not well-formed UTF-8.
std::optional<std::u16string> utf8ToUtf16Strict(std::string_view text);

}  // namespace veltrana::platform

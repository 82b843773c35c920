#pragma once
// A registry export file ("Windows Registry Editor Version 5.00" or
// "REGEDIT4") kept byte for byte. Its lines are decoded for the parser; an
// edit changes only the bytes of the one value it sets, so line ends, a
// byte-order mark, comments and lines we do not understand stay as they are.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_tree.h"

namespace veltrana::platform {

class RegistryDocument {
 public:
  // UTF-16LE behind its mark; UTF-8 with or without one; otherwise the ANSI
  // code page of older exports.
  enum class Encoding { Utf8, Utf16, Ansi };

  RegistryDocument() = default;
  explicit RegistryDocument(std::span<const std::uint8_t> bytes);

  const std::string& bytes() const { return bytes_; }
  Encoding encoding() const { return encoding_; }

  // Fills tree with the file's keys and values and notes where the file holds
  // them; malformed lines are skipped with a "source:line: reason" warning.
  void parse(RegistryTree& tree, std::string_view sourceName,
             std::vector<std::string>& warnings) const;
  // Every key, but of the values only `name` of the key at keyPath.
  void parseValue(RegistryTree& tree, std::u16string_view keyPath, std::u16string_view name) const;

  // The file's bytes with the number value `name` of the key at keyPath set:
  // the data of its last definition replaced, or a line added at the end of
  // the key's last section, or a section added at the end of the file. The
  // bytes as they are when the file already holds that number.
  std::string withNumber(std::u16string_view keyPath, std::u16string_view name,
                         std::uint32_t value) const;

 private:
  struct Line {
    std::size_t textBegin = 0;  // units of text_, without the line end
    std::size_t textEnd = 0;
    std::size_t begin = 0;  // byte offsets: the line, then its end up to next
    std::size_t end = 0;
    std::size_t next = 0;
  };

  void splitLines();
  std::u16string_view lineText(std::size_t line) const;
  std::size_t byteLength(std::u16string_view units) const;
  std::size_t byteAt(TextPlace place) const;
  std::string encode(std::u16string_view text) const;
  std::u16string lineEndAfter(std::size_t line) const;
  std::string replaced(std::size_t from, std::size_t to, std::u16string_view text) const;
  std::string withNewSection(std::u16string_view keyPath, std::u16string_view valueLine) const;

  std::string bytes_;
  std::u16string text_;  // decoded, from after a byte-order mark
  Encoding encoding_ = Encoding::Utf8;
  std::size_t bodyBegin_ = 0;  // after a byte-order mark
  bool oddTrailingByte_ = false;
  std::vector<Line> lines_;

  friend class RegistryParser;
};

}  // namespace veltrana::platform

/*
 * Reads registry export text into a tree and changes single numbers in it without disturbing the
 * rest of the file. The constructor decodes the bytes and splits them into lines that know both
 * their text and byte offsets; RegistryParser walks those lines and records in the tree where each
 * value and section lies. withNumber parses again for just one value, then uses those places to
 * splice new text into the original bytes. The tree is therefore never written back out, and
 * comments, spacing, order and encoding survive an edit.
 */
#include "platform/registry_document.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "platform/text.h"

namespace veltrana::platform {

namespace {

constexpr std::u16string_view kHeader = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kOldHeader = u"REGEDIT4";

// U+FEFF counts as blank so that a byte order mark left in the text cannot keep the header or a
// key line from being recognised.
bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0xFEFF; }

std::size_t leadingBlanks(std::u16string_view text) {
  std::size_t count = 0;
  while (count < text.size() && isBlank(text[count])) ++count;
  return count;
}

std::u16string_view trim(std::u16string_view text) {
  text.remove_prefix(leadingBlanks(text));
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool startsWithFolded(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && sameRegistryName(text.substr(0, prefix.size()), prefix);
}

std::string narrow(std::u16string_view text) { return utf16ToUtf8(text); }

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::optional<std::uint32_t> parseHexNumber(std::u16string_view digits) {
  // Eight digits fill 32 bits exactly, so the shift below never loses any. "1f" gives 1, then 1 *
  // 16 + 15 = 31.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char16_t c : digits) {
    const int digit = hexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// "01,ab, 7f" -> bytes; an empty list is zero bytes.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::u16string_view list) {
  std::vector<std::uint8_t> bytes;
  list = trim(list);
  if (list.empty()) return bytes;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = list.find(u',', start);
    // On the last token end is npos, and substr cuts the huge length back to the end of the list.
    const std::u16string_view token = trim(list.substr(start, end - start));
    if (end == std::u16string_view::npos && token.empty()) return bytes;  // trailing comma
    // A gap such as "01,,02" is malformed; only the token after the final comma may be empty.
    if (token.empty() || token.size() > 2) return std::nullopt;
    const auto value = parseHexNumber(token);
    if (!value) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*value));
    if (end == std::u16string_view::npos) return bytes;
    start = end + 1;
  }
}

// Reads a quoted text from pos (at the opening quote) with \\ and \" escapes.
std::optional<std::u16string> parseQuoted(std::u16string_view text, std::size_t& pos) {
  // pos moves just past the closing quote on success and is left alone on failure. Text that runs
  // out before a closing quote is refused.
  std::u16string out;
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'"') {
      pos = i + 1;
      return out;
    }
    if (c == u'\\') {
      // Only the two escapes that escapeQuoted writes are accepted; a backslash before anything
      // else makes the whole text malformed, so a path with single backslashes is refused and not
      // read wrongly.
      if (i + 1 >= text.size() || (text[i + 1] != u'\\' && text[i + 1] != u'"')) {
        return std::nullopt;
      }
      c = text[++i];
    }
    out.push_back(c);
  }
  return std::nullopt;
}

// Expects data already trimmed at the front, with continuation lines joined. Returns the type and
// the raw bytes as the registry stores them, or nothing when the form is unknown or malformed. The
// deletion mark "-" is not data and must be handled before the call.
std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> parseData(
    std::u16string_view data) {
  if (!data.empty() && data.front() == u'"') {
    std::size_t pos = 0;
    const auto text = parseQuoted(data, pos);
    if (!text || !trim(data.substr(pos)).empty()) return std::nullopt;
    return std::pair{kRegText, registryTextBytes(*text)};
  }
  if (startsWithFolded(data, u"dword:")) {
    const auto number = parseHexNumber(data.substr(6));
    if (!number) return std::nullopt;
    return std::pair{kRegNumber, registryNumberBytes(*number)};
  }
  if (startsWithFolded(data, u"hex:")) {
    auto bytes = parseHexBytes(data.substr(4));
    if (!bytes) return std::nullopt;
    return std::pair{kRegBinary, std::move(*bytes)};
  }
  if (startsWithFolded(data, u"hex(")) {
    const std::size_t close = data.find(u"):");
    if (close == std::u16string_view::npos) return std::nullopt;
    // "hex(7):61,00" gives type 7 and the bytes 61 00: the type digits lie between the bracket at
    // index 3 and the "):". An empty type is refused by parseHexNumber.
    const auto type = parseHexNumber(data.substr(4, close - 4));
    auto bytes = parseHexBytes(data.substr(close + 2));
    if (!type || !bytes) return std::nullopt;
    return std::pair{*type, std::move(*bytes)};
  }
  return std::nullopt;
}

bool isContinuation(std::u16string_view line) {
  line = trim(line);
  return !line.empty() && line.front() != u'[' && line.front() != u'"' && line.front() != u'@' &&
         line.front() != u';';
}

std::u16string escapeQuoted(std::u16string_view text) {
  std::u16string out = u"\"";
  for (const char16_t c : text) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  out.push_back(u'"');
  return out;
}

std::u16string numberData(std::uint32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "dword:%08x", value);
  return utf8ToUtf16(digits);
}

std::u16string numberLine(std::u16string_view name, std::uint32_t value) {
  // The empty name is the key's default value, written as a bare @; the parser turns @ back into
  // the empty name.
  std::u16string line = name.empty() ? std::u16string(u"@") : escapeQuoted(name);
  return line + u"=" + numberData(value);
}

// Counts the bytes the units take in the file, since columns are in UTF-16 units but edits need
// byte offsets. A surrogate pair is two units and 4 bytes; a lone surrogate counts 3. "a", "é" and
// "€" together make 1 + 2 + 3 = 6.
std::size_t utf8Length(std::u16string_view units) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit < 0x80) {
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
               units[i + 1] <= 0xDFFF) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

}  // namespace

// ---- the parser ----------------------------------------------------------

class RegistryParser {
 public:
  // Document, tree, source name and warnings are held by reference or view, so they must outlive
  // the parser.
  RegistryParser(const RegistryDocument& document, RegistryTree& tree, std::string_view source,
                 std::vector<std::string>& warnings)
      : document_(document), tree_(tree), source_(source), warnings_(warnings) {}

  // Values of other keys are passed over: they cannot change that key, and a
  // line of theirs passed over never reads as a key or a value line. Other
  // values of the key are checked but not kept.
  void onlyValue(std::u16string_view keyPath, std::u16string_view name) {
    // Must be called before run(). Both views are kept, not copied, and setting the key also
    // silences every warning.
    onlyKey_ = keyPath;
    onlyName_ = name;
  }

  void run() {
    bool first = true;
    // parseValue moves index_ on over the continuation lines it takes, so each pass starts at the
    // first line not yet used.
    for (index_ = 0; index_ < document_.lines_.size(); ++index_) {
      const std::u16string_view text = trim(line(index_));
      if (first && (text == kHeader || text == kOldHeader)) {
        first = false;
        continue;
      }
      // Only the very first line may be the header. If it is something else it is reported once
      // and then still parsed as an ordinary line, so a file without a header loses nothing.
      if (first) {
        first = false;
        warn(index_ + 1, "missing header \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
      }
      if (text.empty() || text.front() == u';') continue;
      if (text.front() == u'[') {
        parseSection(text);
      } else if (text.front() == u'"' || text.front() == u'@') {
        if (!skipping_) parseValue();
      } else {
        warn(index_ + 1, "expected a [key] line, a \"name\"=value line or a ; comment");
      }
    }
    if (first) warn(0, "empty file: missing header");
    tree_.compact();
  }

 private:
  std::u16string_view line(std::size_t index) const { return document_.lineText(index); }

  void warn(std::size_t lineNumber, const std::string& message) {
    // A pass for one value reads text that parse() reports on itself. It also steps over other
    // keys' values line by line, so their hex continuation lines reach the last branch of run()
    // and would be reported as stray lines.
    if (onlyKey_) return;
    std::string text(source_);
    if (lineNumber > 0) text.append(":").append(std::to_string(lineNumber));
    text.append(": ").append(message);
    warnings_.push_back(std::move(text));
  }

  void parseSection(std::u16string_view text) {
    // With no current key and ignoring_ set, the values below a refused key line are dropped
    // without a warning each; the one for the key line is enough. Before the first key line
    // ignoring_ is still false, and there a value is reported.
    current_ = nullptr;
    ignoring_ = true;  // until the section proves good
    skipping_ = false;
    if (text.back() != u']') {
      warn(index_ + 1, "key line without closing ']'");
      return;
    }
    std::u16string_view inner = text.substr(1, text.size() - 2);
    const bool removal = !inner.empty() && inner.front() == u'-';
    if (removal) inner.remove_prefix(1);
    // Splits the root from the path: "HKLM\Software\X" becomes "HKLM" and "Software\X". Without a
    // backslash the whole text is the root and the path is empty, which names the root key itself
    // and is not an empty key name.
    const std::size_t cut = inner.find(u'\\');
    const std::u16string_view hive = inner.substr(0, cut);
    const std::u16string_view rest =
        cut == std::u16string_view::npos ? std::u16string_view{} : inner.substr(cut + 1);
    if (!sameRegistryName(hive, u"HKEY_LOCAL_MACHINE") && !sameRegistryName(hive, u"HKLM")) {
      const bool knownHive = sameRegistryName(hive, u"HKEY_CURRENT_USER") ||
                             sameRegistryName(hive, u"HKEY_CLASSES_ROOT") ||
                             sameRegistryName(hive, u"HKEY_USERS") ||
                             sameRegistryName(hive, u"HKEY_CURRENT_CONFIG");
      warn(index_ + 1, knownHive ? "key outside HKEY_LOCAL_MACHINE ignored: " + narrow(inner)
                                 : "unknown root key: " + narrow(hive));
      return;
    }
    const auto parts = cut == std::u16string_view::npos
                           ? std::optional(std::vector<std::u16string_view>{})
                           : splitRegistryPath(rest);
    if (!parts) {
      warn(index_ + 1, "empty key name in path: " + narrow(inner));
      return;
    }
    if (parts->size() > kMaxKeyDepth) {
      warn(index_ + 1, "key nested more than " + std::to_string(kMaxKeyDepth) + " levels deep");
      return;
    }
    if (removal) {
      // current_ stays null after a removal, so values written under a [-key] line are ignored.
      tree_.remove(rest);
      return;
    }
    current_ = tree_.findOrCreate(rest);
    if (current_ == nullptr) return;
    // Tracks the last line of the key's latest section, where withNumber adds a new value. Each
    // value read moves it down, and a second section for the same key takes it over.
    current_->sectionEndLine = index_;
    ignoring_ = false;
    // Compares nodes, not text, so HKLM and HKEY_LOCAL_MACHINE spellings of a key lead to the same
    // section. The current key was created just above, so if it is the wanted one, find already
    // sees it.
    skipping_ = onlyKey_ && current_ != tree_.find(*onlyKey_);
  }

  void parseValue() {
    const std::size_t firstIndex = index_;
    // Positions below are found in the trimmed text, but a TextPlace counts columns of the whole
    // line, so the leading blanks are added back. In a line of two blanks and "A"=dword:1 the data
    // starts at 4 in the trimmed text and at column 6 in the line.
    const std::size_t lead = leadingBlanks(line(index_));
    const std::u16string_view text = trim(line(index_));
    std::u16string name;
    // Just past the @ of a default value; a quoted name sets its own position.
    std::size_t pos = 1;
    if (text.front() == u'"') {
      pos = 0;
      auto quoted = parseQuoted(text, pos);
      if (!quoted) {
        warn(firstIndex + 1, "value name without closing quote or with a bad escape");
        return;
      }
      name = std::move(*quoted);
    }
    pos += leadingBlanks(text.substr(pos));
    if (pos >= text.size() || text[pos] != u'=') {
      warn(firstIndex + 1, "expected '=' after the value name");
      return;
    }
    ++pos;
    pos += leadingBlanks(text.substr(pos));
    const TextPlace dataBegin{firstIndex, lead + pos};
    std::u16string data(text.substr(pos));
    // Hex data may go on over lines that end with a backslash; a blank line
    // or the start of a key, value or comment ends it, so that a stray
    // backslash never swallows the key that follows.
    const bool hex = startsWithFolded(data, u"hex");
    while (hex && !data.empty() && data.back() == u'\\') {
      if (index_ + 1 >= document_.lines_.size() || !isContinuation(line(index_ + 1))) {
        warn(firstIndex + 1, "hex value ends with '\\' but no continuation line follows");
        return;
      }
      data.pop_back();
      ++index_;
      data += trim(line(index_));
    }
    const std::u16string_view last = line(index_);
    // Ends after the last character that is not blank on the last line used, so replacing the
    // value takes out all lines of a hex list but keeps trailing blanks.
    const TextPlace dataEnd{index_, leadingBlanks(last) + trim(last).size()};
    // Checked only after the continuation lines are taken; returning earlier would leave them to
    // be reported as stray lines.
    if (current_ == nullptr) {
      if (!ignoring_) warn(firstIndex + 1, "value before any [key] line");
      return;
    }
    if (data == u"-") {
      current_->eraseValue(name);
      current_->sectionEndLine = index_;  // a value written later must land after this line
      return;
    }
    auto parsed = parseData(data);
    if (!parsed) {
      warn(firstIndex + 1, "malformed value data for \"" + narrow(name) + "\"");
      return;
    }
    // Another value of the wanted key is not stored, but it still moves the section's end, so that
    // a new value lands below it.
    if (onlyName_ && !sameRegistryName(name, *onlyName_)) {
      current_->sectionEndLine = index_;
      return;
    }
    auto& value = current_->setValue(name, parsed->first, std::move(parsed->second));
    value.dataBegin = dataBegin;
    value.dataEnd = dataEnd;
    current_->sectionEndLine = index_;
  }

  const RegistryDocument& document_;
  RegistryTree& tree_;
  std::string_view source_;
  std::vector<std::string>& warnings_;
  std::size_t index_ = 0;
  RegistryNode* current_ = nullptr;
  bool ignoring_ = false;
  bool skipping_ = false;
  std::optional<std::u16string_view> onlyKey_;
  std::optional<std::u16string_view> onlyName_;
};

// ---- reading -------------------------------------------------------------

RegistryDocument::RegistryDocument(std::span<const std::uint8_t> bytes)
    : bytes_(bytes.begin(), bytes.end()) {
  // The encoding is settled once, since all offsets and every later edit depend on it: the mark FF
  // FE means UTF-16, otherwise the text is UTF-8 if it decodes strictly, otherwise ANSI. Pure
  // ASCII thus counts as UTF-8.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    encoding_ = Encoding::Utf16;
    bodyBegin_ = 2;
    oddTrailingByte_ = bytes.size() % 2 != 0;
    text_.reserve(bytes.size() / 2);
    // An odd last byte forms no unit and is left out of the text, but it stays in bytes_ and so
    // survives an edit.
    for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
      text_.push_back(static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8)));
    }
  } else {
    const bool bom = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    bodyBegin_ = bom ? 3 : 0;
    const auto body = bytes.subspan(bodyBegin_);
    if (auto decoded =
            utf8ToUtf16Strict({reinterpret_cast<const char*>(body.data()), body.size()})) {
      encoding_ = Encoding::Utf8;
      text_ = std::move(*decoded);
    } else {
      encoding_ = Encoding::Ansi;  // older exports are in the ANSI code page
      appendAnsiToUtf16(body, text_);
    }
  }
  splitLines();
}

void RegistryDocument::splitLines() {
  const std::size_t unit = encoding_ == Encoding::Utf16 ? 2 : 1;  // of CR and LF
  // Text and byte offsets advance together, and each line begins where the one before it ends. For
  // "ab", CR LF, "cd" in UTF-16 after a two-byte mark, the first line has text 0 to 2 and bytes 2
  // to 6, its line end runs to 10, and the second line begins at 10.
  std::size_t start = 0;
  std::size_t byte = bodyBegin_;
  while (start < text_.size()) {
    const std::size_t lineFeed = std::min(text_.find(u'\n', start), text_.size());
    // A CR before the LF, or a lone CR that ends the file, belongs to the line end.
    std::size_t end = lineFeed;
    if (end > start && text_[end - 1] == u'\r') --end;
    const std::size_t next = lineFeed < text_.size() ? lineFeed + 1 : lineFeed;
    Line line{start, end, byte, 0, 0};
    line.end = byte + byteLength(std::u16string_view(text_).substr(start, end - start));
    line.next = line.end + (next - end) * unit;
    lines_.push_back(line);
    byte = line.next;
    start = next;
  }
}

std::u16string_view RegistryDocument::lineText(std::size_t line) const {
  const Line& at = lines_[line];
  return std::u16string_view(text_).substr(at.textBegin, at.textEnd - at.textBegin);
}

void RegistryDocument::parse(RegistryTree& tree, std::string_view sourceName,
                             std::vector<std::string>& warnings) const {
  if (oddTrailingByte_) {
    warnings.push_back(std::string(sourceName) + ": odd byte at the end of UTF-16 text ignored");
  }
  RegistryParser(*this, tree, sourceName, warnings).run();
}

// ---- writing -------------------------------------------------------------

void RegistryDocument::parseValue(RegistryTree& tree, std::u16string_view keyPath,
                                  std::u16string_view name) const {
  std::vector<std::string> none;
  RegistryParser parser(*this, tree, {}, none);
  parser.onlyValue(keyPath, name);
  parser.run();
}

// Must give the size the units had in the file, or edits would cut at the wrong byte. The ANSI
// case relies on appendAnsiToUtf16 making one unit of each byte.
std::size_t RegistryDocument::byteLength(std::u16string_view units) const {
  switch (encoding_) {
    case Encoding::Utf16:
      return 2 * units.size();
    case Encoding::Ansi:
      return units.size();
    case Encoding::Utf8:
      break;
  }
  return utf8Length(units);
}

std::size_t RegistryDocument::byteAt(TextPlace place) const {
  return lines_[place.line].begin + byteLength(lineText(place.line).substr(0, place.column));
}

std::string RegistryDocument::encode(std::u16string_view text) const {
  switch (encoding_) {
    case Encoding::Utf16: {
      std::string out;
      appendUtf16Le(text, out);
      return out;
    }
    case Encoding::Ansi:
      return utf16ToAnsi(text);
    case Encoding::Utf8:
      break;
  }
  return utf16ToUtf8(text);
}

// The line's own end when it has a whole one, else the file's first, else
// Windows' CR LF.
std::u16string RegistryDocument::lineEndAfter(std::size_t index) const {
  auto lineEnd = [&](const Line& line) -> std::u16string {
    const std::size_t size = line.next - line.end;
    const std::size_t unit = encoding_ == Encoding::Utf16 ? 2 : 1;
    // Two units are CR LF. A single unit may also be a lone CR at the end of the file, which is
    // not taken as a line end to copy, hence the look at the byte; in UTF-16 the low byte comes
    // first, so the same test serves.
    if (size == 2 * unit) return u"\r\n";
    if (size == unit && bytes_[line.end] == '\n') return u"\n";
    return {};
  };
  if (index < lines_.size()) {
    if (auto own = lineEnd(lines_[index]); !own.empty()) return own;
  }
  for (const Line& line : lines_) {
    if (auto first = lineEnd(line); !first.empty()) return first;
  }
  return u"\r\n";
}

std::string RegistryDocument::replaced(std::size_t from, std::size_t to,
                                       std::u16string_view text) const {
  // Bytes outside from..to are copied untouched and only the new text is encoded. With from equal
  // to to, this is an insertion.
  std::string out = bytes_.substr(0, from);
  out += encode(text);
  out.append(bytes_, to);
  return out;
}

std::string RegistryDocument::withNewSection(std::u16string_view keyPath,
                                             std::u16string_view valueLine) const {
  std::u16string section = u"[HKEY_LOCAL_MACHINE";
  if (!keyPath.empty()) section.append(u"\\").append(keyPath);
  section += u"]";
  if (lines_.empty()) {
    const std::u16string eol = lineEndAfter(0);
    const std::u16string text =
        std::u16string(kHeader) + eol + eol + section + eol + std::u16string(valueLine) + eol;
    return replaced(bodyBegin_, bodyBegin_, text);
  }
  // Before the last line's end, so a file that ends without one still does.
  const std::size_t last = lines_.size() - 1;
  const std::u16string eol = lineEndAfter(last);
  std::u16string text = eol;
  // Leaves one blank line before the new section: a last line with text needs a second line end,
  // while a blank last line already serves as the gap.
  if (!trim(lineText(last)).empty()) text += eol;
  text += section + eol + std::u16string(valueLine);
  return replaced(lines_[last].end, lines_[last].end, text);
}

std::string RegistryDocument::withNumber(std::u16string_view keyPath, std::u16string_view name,
                                         std::uint32_t value) const {
  RegistryTree tree;
  parseValue(tree, keyPath, name);
  const RegistryNode* node = tree.find(keyPath);
  const RegistryValue* existing = node != nullptr ? node->value(name) : nullptr;
  if (existing != nullptr && existing->dataBegin && existing->dataEnd) {
    // A number that already has this value returns the file unchanged, even if its digits are
    // written in another way, such as dword:1.
    if (existing->type == kRegNumber && existing->data == registryNumberBytes(value)) {
      return bytes_;
    }
    // Only the data is replaced, so name, spacing and line end stay. Whatever type the value had,
    // it becomes a number: 9600 is written as dword:00002580.
    return replaced(byteAt(*existing->dataBegin), byteAt(*existing->dataEnd), numberData(value));
  }
  if (node != nullptr && node->sectionEndLine) {
    const Line& line = lines_[*node->sectionEndLine];
    // Inserted before the line's own end, which then closes the new line; a file without a final
    // line end stays that way.
    return replaced(line.end, line.end,
                    lineEndAfter(*node->sectionEndLine) + numberLine(name, value));
  }
  // A node can exist without a section of its own, as the parent of a deeper key line. Its path()
  // then supplies the key's spelling.
  return withNewSection(node != nullptr ? node->path() : std::u16string(keyPath),
                        numberLine(name, value));
}

}  // namespace veltrana::platform

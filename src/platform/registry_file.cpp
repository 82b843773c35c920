#include "platform/registry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/text.h"

namespace veltrana::platform {

namespace {

using LineIt = std::list<std::u16string>::iterator;

// ---- names ---------------------------------------------------------------

char16_t foldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c; }

// Windows compares key and value names without regard to case; we fold ASCII.
bool sameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return foldCase(x) == foldCase(y); });
}

bool startsWithFolded(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && sameName(text.substr(0, prefix.size()), prefix);
}

// As Windows: deeper keys are refused, which also bounds recursion over the tree.
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::uintmax_t kMaxFileBytes = 16u << 20;

// Splits "A\B\C"; nullopt when a component is empty. An empty path is the root.
std::optional<std::vector<std::u16string_view>> splitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  if (path.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find(u'\\', start);
    std::u16string_view part = path.substr(start, end - start);
    if (part.empty()) return std::nullopt;
    parts.push_back(part);
    if (end == std::u16string_view::npos) return parts;
    start = end + 1;
  }
}

std::string narrow(std::u16string_view text) { return utf16ToUtf8(text); }

std::vector<std::uint8_t> textBytes(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2 + 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::vector<std::uint8_t> numberBytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::u16string_view trim(std::u16string_view text) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == 0xFEFF; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::optional<std::uint32_t> parseHexNumber(std::u16string_view digits) {
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char16_t c : digits) {
    int digit = hexDigit(c);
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
    std::size_t end = list.find(u',', start);
    std::u16string_view token = trim(list.substr(start, end - start));
    if (end == std::u16string_view::npos && token.empty()) return bytes;  // trailing comma
    if (token.empty() || token.size() > 2) return std::nullopt;
    auto value = parseHexNumber(token);
    if (!value) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*value));
    if (end == std::u16string_view::npos) return bytes;
    start = end + 1;
  }
}

std::u16string escapeQuoted(std::u16string_view text) {
  std::u16string out = u"\"";
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  out.push_back(u'"');
  return out;
}

std::u16string numberLine(std::u16string_view name, std::uint32_t value) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", value);
  std::u16string line = name.empty() ? std::u16string(u"@") : escapeQuoted(name);
  line += u"=dword:";
  for (const char* p = digits; *p != 0; ++p) line.push_back(static_cast<char16_t>(*p));
  return line;
}

}  // namespace

// ---- the tree and the document -------------------------------------------

struct FileRegistry::Value {
  std::u16string name;
  std::uint32_t type = kRegText;
  std::vector<std::uint8_t> data;
  std::optional<LineIt> line;  // where the file holds it
  std::size_t lineCount = 0;
};

struct FileRegistry::Node {
  std::u16string name;
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;
  std::vector<Value> values;
  std::optional<LineIt> sectionEnd;  // last line of its last section in the file

  Node* child(std::u16string_view childName) const {
    for (const auto& c : children) {
      if (sameName(c->name, childName)) return c.get();
    }
    return nullptr;
  }
  Value* value(std::u16string_view valueName) {
    for (auto& v : values) {
      if (sameName(v.name, valueName)) return &v;
    }
    return nullptr;
  }
  Value& setValue(std::u16string_view valueName, std::uint32_t type,
                  std::vector<std::uint8_t> data) {
    Value* v = value(valueName);
    if (v == nullptr) {
      values.push_back({std::u16string(valueName), type, {}, std::nullopt, 0});
      v = &values.back();
    }
    v->type = type;
    v->data = std::move(data);
    return *v;
  }
  std::u16string path() const {
    std::u16string text;
    for (const Node* n = this; n->parent != nullptr; n = n->parent) {
      if (!text.empty()) text.insert(0, 1, u'\\');
      text.insert(0, n->name);
    }
    return text;
  }
};

// The file as the user wrote it, line by line, so that a save changes only the
// line of the value written and keeps comments, order and unknown lines.
struct FileRegistry::Document {
  enum class Encoding { Utf8, Utf8WithBom, Utf16, Ansi };
  Encoding encoding = Encoding::Utf8;
  std::u16string eol = u"\r\n";
  bool finalEol = true;
  std::list<std::u16string> lines;

  std::string encode() const {
    std::u16string text;
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      text += *it;
      if (std::next(it) != lines.end() || finalEol) text += eol;
    }
    switch (encoding) {
      case Encoding::Utf16: {
        std::string out = "\xFF\xFE";
        for (char16_t unit : text) {
          out.push_back(static_cast<char>(unit & 0xFF));
          out.push_back(static_cast<char>(unit >> 8));
        }
        return out;
      }
      case Encoding::Utf8WithBom:
        return "\xEF\xBB\xBF" + utf16ToUtf8(text);
      case Encoding::Ansi:
        return utf16ToAnsi(text);
      case Encoding::Utf8:
        break;
    }
    return utf16ToUtf8(text);
  }
};

// ---- the parser ----------------------------------------------------------

class RegistryParser {
 public:
  RegistryParser(FileRegistry& registry, FileRegistry::Document& document, std::string source)
      : registry_(registry), document_(document), source_(std::move(source)) {}

  void run() {
    lineNumber_ = 0;
    bool first = true;
    for (auto it = document_.lines.begin(); it != document_.lines.end(); ++it) {
      ++lineNumber_;
      std::u16string_view text = trim(*it);
      if (first && (text == u"Windows Registry Editor Version 5.00" || text == u"REGEDIT4")) {
        first = false;
        continue;
      }
      if (first) {
        first = false;
        warn(lineNumber_,
             "missing header \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
      }
      if (text.empty() || text.front() == u';') continue;
      if (text.front() == u'[') {
        parseSection(text, it);
      } else if (text.front() == u'"' || text.front() == u'@') {
        parseValue(it);
      } else {
        warn(lineNumber_, "expected a [key] line, a \"name\"=value line or a ; comment");
      }
    }
    if (first) warn(0, "empty file: missing header");
  }

 private:
  void warn(std::size_t line, const std::string& message) {
    std::string text = source_;
    if (line > 0) text.append(":").append(std::to_string(line));
    text.append(": ").append(message);
    registry_.warnings_.push_back(std::move(text));
  }

  void parseSection(std::u16string_view text, LineIt it) {
    current_ = nullptr;
    ignoring_ = true;  // until the section proves good
    if (text.back() != u']') {
      warn(lineNumber_, "key line without closing ']'");
      return;
    }
    std::u16string_view inner = text.substr(1, text.size() - 2);
    bool removal = !inner.empty() && inner.front() == u'-';
    if (removal) inner.remove_prefix(1);
    std::size_t cut = inner.find(u'\\');
    std::u16string_view hive = inner.substr(0, cut);
    std::u16string_view rest =
        cut == std::u16string_view::npos ? std::u16string_view{} : inner.substr(cut + 1);
    if (!sameName(hive, u"HKEY_LOCAL_MACHINE") && !sameName(hive, u"HKLM")) {
      bool knownHive = sameName(hive, u"HKEY_CURRENT_USER") ||
                       sameName(hive, u"HKEY_CLASSES_ROOT") || sameName(hive, u"HKEY_USERS") ||
                       sameName(hive, u"HKEY_CURRENT_CONFIG");
      warn(lineNumber_, knownHive ? "key outside HKEY_LOCAL_MACHINE ignored: " + narrow(inner)
                                  : "unknown root key: " + narrow(hive));
      return;
    }
    auto parts = cut == std::u16string_view::npos
                     ? std::optional(std::vector<std::u16string_view>{})
                     : splitPath(rest);
    if (!parts) {
      warn(lineNumber_, "empty key name in path: " + narrow(inner));
      return;
    }
    if (parts->size() > kMaxKeyDepth) {
      warn(lineNumber_, "key nested more than " + std::to_string(kMaxKeyDepth) + " levels deep");
      return;
    }
    if (removal) {
      removeKey(rest);
      return;
    }
    current_ = registry_.findOrCreate(rest);
    if (current_ == nullptr) return;
    current_->sectionEnd = it;
    ignoring_ = false;
  }

  void removeKey(std::u16string_view path) {
    auto parts = splitPath(path);
    if (!parts || parts->empty()) return;
    std::size_t cut = path.rfind(u'\\');
    FileRegistry::Node* parent =
        registry_.find(cut == npos ? std::u16string_view{} : path.substr(0, cut));
    if (parent == nullptr) return;
    auto& children = parent->children;
    auto found = std::find_if(children.begin(), children.end(),
                              [&](const auto& c) { return sameName(c->name, parts->back()); });
    if (found == children.end()) return;
    registry_.removed_.push_back(std::move(*found));
    children.erase(found);
  }

  // Reads a quoted text from pos (at the opening quote) with \\ and \" escapes.
  std::optional<std::u16string> parseQuoted(std::u16string_view text, std::size_t& pos) {
    std::u16string out;
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
      char16_t c = text[i];
      if (c == u'"') {
        pos = i + 1;
        return out;
      }
      if (c == u'\\') {
        if (i + 1 >= text.size() || (text[i + 1] != u'\\' && text[i + 1] != u'"')) {
          return std::nullopt;
        }
        c = text[++i];
      }
      out.push_back(c);
    }
    return std::nullopt;
  }

  void parseValue(LineIt& it) {
    std::size_t firstLineNumber = lineNumber_;
    LineIt firstLine = it;
    std::u16string_view text = trim(*it);
    std::u16string name;
    std::size_t pos = 1;
    if (text.front() == u'"') {
      pos = 0;
      auto quoted = parseQuoted(text, pos);
      if (!quoted) {
        warn(firstLineNumber, "value name without closing quote or with a bad escape");
        return;
      }
      name = std::move(*quoted);
    }
    std::u16string_view rest = trim(text.substr(pos));
    if (rest.empty() || rest.front() != u'=') {
      warn(firstLineNumber, "expected '=' after the value name");
      return;
    }
    std::u16string data(trim(rest.substr(1)));
    // Hex data may go on over lines that end with a backslash; a blank line
    // or the start of a key, value or comment ends it, so that a stray
    // backslash never swallows the key that follows.
    std::size_t lineCount = 1;
    bool hex = startsWithFolded(data, u"hex");
    while (hex && !data.empty() && data.back() == u'\\') {
      if (std::next(it) == document_.lines.end() || !isContinuation(*std::next(it))) {
        warn(firstLineNumber, "hex value ends with '\\' but no continuation line follows");
        return;
      }
      data.pop_back();
      ++it;
      ++lineNumber_;
      ++lineCount;
      data += trim(*it);
    }
    if (current_ == nullptr) {
      if (!ignoring_) warn(firstLineNumber, "value before any [key] line");
      return;
    }
    if (data == u"-") {
      std::erase_if(current_->values, [&](const auto& v) { return sameName(v.name, name); });
      current_->sectionEnd = it;  // a value written later must land after this line
      return;
    }
    auto parsed = parseData(data);
    if (!parsed) {
      warn(firstLineNumber, "malformed value data for \"" + narrow(name) + "\"");
      return;
    }
    auto& value = current_->setValue(name, parsed->first, std::move(parsed->second));
    value.line = firstLine;
    value.lineCount = lineCount;
    current_->sectionEnd = it;
  }

  static bool isContinuation(std::u16string_view line) {
    line = trim(line);
    return !line.empty() && line.front() != u'[' && line.front() != u'"' && line.front() != u'@' &&
           line.front() != u';';
  }

  std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> parseData(
      std::u16string_view data) {
    if (!data.empty() && data.front() == u'"') {
      std::size_t pos = 0;
      auto text = parseQuoted(data, pos);
      if (!text || !trim(data.substr(pos)).empty()) return std::nullopt;
      return std::pair{kRegText, textBytes(*text)};
    }
    if (startsWithFolded(data, u"dword:")) {
      auto number = parseHexNumber(data.substr(6));
      if (!number) return std::nullopt;
      return std::pair{kRegNumber, numberBytes(*number)};
    }
    if (startsWithFolded(data, u"hex:")) {
      auto bytes = parseHexBytes(data.substr(4));
      if (!bytes) return std::nullopt;
      return std::pair{kRegBinary, std::move(*bytes)};
    }
    if (startsWithFolded(data, u"hex(")) {
      std::size_t close = data.find(u"):");
      if (close == std::u16string_view::npos) return std::nullopt;
      auto type = parseHexNumber(data.substr(4, close - 4));
      auto bytes = parseHexBytes(data.substr(close + 2));
      if (!type || !bytes) return std::nullopt;
      return std::pair{*type, std::move(*bytes)};
    }
    return std::nullopt;
  }

  static constexpr std::size_t npos = std::u16string_view::npos;

  FileRegistry& registry_;
  FileRegistry::Document& document_;
  std::string source_;
  std::size_t lineNumber_ = 0;
  FileRegistry::Node* current_ = nullptr;
  bool ignoring_ = false;
};

// ---- loading -------------------------------------------------------------

FileRegistry::FileRegistry() : root_(std::make_unique<Node>()) {}
FileRegistry::~FileRegistry() = default;

bool FileRegistry::loadFile(const std::filesystem::path& file) {
  auto refuse = [&](const std::string& why) {
    std::lock_guard lock(mutex_);
    warnings_.push_back(file.string() + ": cannot read: " + why);
    return false;
  };
  std::error_code error;
  auto status = std::filesystem::status(file, error);
  if (error) return refuse(error.message());
  // A device or a folder is never saved over; a huge file is a mistake.
  if (!std::filesystem::is_regular_file(status)) return refuse("not a regular file");
  if (std::filesystem::file_size(file, error) > kMaxFileBytes) return refuse("larger than 16 MB");
  std::ifstream in(file, std::ios::binary);
  if (!in) return refuse(std::strerror(errno));
  std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return refuse(std::strerror(errno));
  loadText(bytes, file.string());
  std::lock_guard lock(mutex_);
  file_ = file;
  return true;
}

void FileRegistry::loadText(std::span<const std::uint8_t> bytes, std::string_view sourceName) {
  std::lock_guard lock(mutex_);
  auto document = std::make_unique<Document>();
  std::u16string text;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    document->encoding = Document::Encoding::Utf16;
    if (bytes.size() % 2 != 0) {
      warnings_.push_back(std::string(sourceName) + ": odd byte at the end of UTF-16 text ignored");
    }
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
  } else {
    bool bom = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    auto body = bom ? bytes.subspan(3) : bytes;
    if (auto decoded =
            utf8ToUtf16Strict({reinterpret_cast<const char*>(body.data()), body.size()})) {
      text = std::move(*decoded);
      document->encoding = bom ? Document::Encoding::Utf8WithBom : Document::Encoding::Utf8;
    } else {
      // Older exports are in the ANSI code page.
      text.clear();
      appendAnsiToUtf16(body, text);
      document->encoding = Document::Encoding::Ansi;
    }
  }
  // New lines follow the file's own line ends; Windows' CR LF when it has none.
  bool lfOnly =
      text.find(u'\n') != std::u16string::npos && text.find(u"\r\n") == std::u16string::npos;
  document->eol = lfOnly ? u"\n" : u"\r\n";
  document->finalEol = text.empty() || text.back() == u'\n';
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u'\n', start);
    std::u16string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    document->lines.push_back(std::move(line));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  document_ = std::move(document);
  RegistryParser(*this, *document_, std::string(sourceName)).run();
}

std::vector<std::string> FileRegistry::warnings() const {
  std::lock_guard lock(mutex_);
  return warnings_;
}

std::string FileRegistry::savedText() const {
  std::lock_guard lock(mutex_);
  return document_ ? document_->encode() : std::string();
}

// ---- lookup --------------------------------------------------------------

FileRegistry::Node* FileRegistry::find(std::u16string_view path) const {
  auto parts = splitPath(path);
  if (!parts) return nullptr;
  Node* node = root_.get();
  for (auto part : *parts) {
    node = node->child(part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

FileRegistry::Node* FileRegistry::findOrCreate(std::u16string_view path) {
  auto parts = splitPath(path);
  if (!parts || parts->size() > kMaxKeyDepth) return nullptr;
  Node* node = root_.get();
  for (auto part : *parts) {
    Node* next = node->child(part);
    if (next == nullptr) {
      node->children.push_back(std::make_unique<Node>());
      next = node->children.back().get();
      next->name = std::u16string(part);
      next->parent = node;
    }
    node = next;
  }
  return node;
}

// ---- the Registry role ---------------------------------------------------

bool FileRegistry::openKey(std::u16string_view path, RegistryKey& key) {
  std::lock_guard lock(mutex_);
  Node* node = find(path);
  if (node == nullptr) return false;
  if (nextHandle_ == kNoKey) ++nextHandle_;
  key = nextHandle_++;
  handles_[key] = node;
  return true;
}

bool FileRegistry::enumSubkey(RegistryKey key, std::uint32_t index, char16_t* name,
                              std::uint32_t& capacityChars) {
  std::lock_guard lock(mutex_);
  auto found = handles_.find(key);
  if (found == handles_.end() || name == nullptr) return false;
  const auto& children = found->second->children;
  if (index >= children.size()) return false;
  const std::u16string& childName = children[index]->name;
  if (childName.size() + 1 > capacityChars) return false;
  std::copy(childName.begin(), childName.end(), name);
  name[childName.size()] = 0;
  capacityChars = static_cast<std::uint32_t>(childName.size());
  return true;
}

bool FileRegistry::queryValue(RegistryKey key, std::u16string_view name, std::uint8_t* data,
                              std::uint32_t& sizeBytes) {
  std::lock_guard lock(mutex_);
  auto found = handles_.find(key);
  if (found == handles_.end()) return false;
  const Value* value = found->second->value(name);
  if (value == nullptr) return false;
  if (data == nullptr || value->data.size() > sizeBytes) return false;
  std::copy(value->data.begin(), value->data.end(), data);
  sizeBytes = static_cast<std::uint32_t>(value->data.size());
  return true;
}

bool FileRegistry::setNumber(RegistryKey key, std::u16string_view name, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  auto found = handles_.find(key);
  if (found == handles_.end()) return false;
  Node& node = *found->second;
  return persist(node, node.setValue(name, kRegNumber, numberBytes(value)), value);
}

void FileRegistry::closeKey(RegistryKey key) {
  std::lock_guard lock(mutex_);
  handles_.erase(key);
}

// ---- saving --------------------------------------------------------------

namespace {

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Temporary file beside the target, flushed to disk, then renamed over it, so
// a crash leaves either the old file or the new one, never half of one.
std::string replaceAtomically(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  std::string name = ".";
  name.append(file.filename().string()).append(".XXXXXX");
  std::string pattern = (folder / name).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::string("cannot create a temporary file: ") + std::strerror(errno);
  struct stat original {};
  if (::stat(file.c_str(), &original) == 0) ::fchmod(fd, original.st_mode & 07777);
  bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
  int savedErrno = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok || std::rename(pattern.c_str(), file.c_str()) != 0) {
    if (ok) savedErrno = errno;
    ::unlink(pattern.c_str());
    return std::string("cannot save: ") + std::strerror(savedErrno);
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

bool FileRegistry::persist(Node& node, Value& value, std::uint32_t number) {
  if (!document_) return true;  // nothing loaded: the registry lives in memory only
  auto& lines = document_->lines;
  std::u16string text = numberLine(value.name, number);
  if (value.line) {
    bool wasSectionEnd = false;
    LineIt it = *value.line;
    for (std::size_t i = 0; i < value.lineCount; ++i) {
      if (node.sectionEnd == it) wasSectionEnd = true;
      it = lines.erase(it);
    }
    value.line = lines.insert(it, text);
    if (wasSectionEnd) node.sectionEnd = value.line;
  } else if (node.sectionEnd) {
    value.line = lines.insert(std::next(*node.sectionEnd), text);
    node.sectionEnd = value.line;
  } else {
    if (lines.empty()) lines.push_back(u"Windows Registry Editor Version 5.00");
    if (!trim(lines.back()).empty()) lines.push_back(u"");
    std::u16string path = node.path();
    lines.push_back(u"[HKEY_LOCAL_MACHINE" + (path.empty() ? u"" : u"\\" + path) + u"]");
    lines.push_back(text);
    value.line = std::prev(lines.end());
    node.sectionEnd = value.line;
    document_->finalEol = true;
  }
  value.lineCount = 1;
  if (!file_) return true;
  std::string problem = replaceAtomically(*file_, document_->encode());
  if (problem.empty()) return true;
  warnings_.push_back(file_->string() + ": " + problem);
  return false;
}

// ---- direct access -------------------------------------------------------

bool FileRegistry::keyExists(std::u16string_view path) const {
  std::lock_guard lock(mutex_);
  return find(path) != nullptr;
}

std::vector<std::u16string> FileRegistry::subkeyNames(std::u16string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> names;
  if (Node* node = find(path)) {
    for (const auto& child : node->children) names.push_back(child->name);
  }
  return names;
}

namespace {
std::u16string textOf(const std::vector<std::uint8_t>& data) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}
}  // namespace

std::optional<std::u16string> FileRegistry::readText(std::u16string_view path,
                                                     std::u16string_view name) const {
  std::lock_guard lock(mutex_);
  Node* node = find(path);
  const Value* value = node ? node->value(name) : nullptr;
  if (value == nullptr || value->type != kRegText) return std::nullopt;
  return textOf(value->data);
}

std::optional<std::uint32_t> FileRegistry::readNumber(std::u16string_view path,
                                                      std::u16string_view name) const {
  std::lock_guard lock(mutex_);
  Node* node = find(path);
  const Value* value = node ? node->value(name) : nullptr;
  if (value == nullptr || value->type != kRegNumber || value->data.size() != 4) {
    return std::nullopt;
  }
  const auto& d = value->data;
  return std::uint32_t{d[0]} | std::uint32_t{d[1]} << 8 | std::uint32_t{d[2]} << 16 |
         std::uint32_t{d[3]} << 24;
}

std::vector<std::u16string> FileRegistry::valueNames(std::u16string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> names;
  if (Node* node = find(path)) {
    for (const auto& value : node->values) names.push_back(value.name);
  }
  return names;
}

std::vector<std::pair<std::u16string, std::u16string>> FileRegistry::textValues(
    std::u16string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::u16string, std::u16string>> out;
  if (Node* node = find(path)) {
    for (const auto& value : node->values) {
      if (value.type == kRegText) out.emplace_back(value.name, textOf(value.data));
    }
  }
  return out;
}

void FileRegistry::setVolatileText(std::u16string_view path, std::u16string_view name,
                                   std::u16string_view text) {
  std::lock_guard lock(mutex_);
  if (Node* node = findOrCreate(path)) node->setValue(name, kRegText, textBytes(text));
}

void FileRegistry::setVolatileNumber(std::u16string_view path, std::u16string_view name,
                                     std::uint32_t value) {
  std::lock_guard lock(mutex_);
  if (Node* node = findOrCreate(path)) node->setValue(name, kRegNumber, numberBytes(value));
}

void FileRegistry::setVolatileBytes(std::u16string_view path, std::u16string_view name,
                                    std::vector<std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (Node* node = findOrCreate(path)) node->setValue(name, kRegBinary, std::move(data));
}

void FileRegistry::addVolatileKey(std::u16string_view path) {
  std::lock_guard lock(mutex_);
  findOrCreate(path);
}

void FileRegistry::removeVolatileKey(std::u16string_view path) {
  std::lock_guard lock(mutex_);
  Node* node = find(path);
  if (node == nullptr || node->parent == nullptr || node->sectionEnd) return;
  auto& siblings = node->parent->children;
  auto found = std::find_if(siblings.begin(), siblings.end(),
                            [&](const auto& child) { return child.get() == node; });
  removed_.push_back(std::move(*found));  // open handles stay valid
  siblings.erase(found);
}

}  // namespace veltrana::platform

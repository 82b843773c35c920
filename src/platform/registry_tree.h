#pragma once
// Registry keys and values held in memory. Names compare without regard to
// ASCII case, as Windows does; lookups go through an index so a key with a
// million values or subkeys loads in linear time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veltrana::platform {

inline constexpr std::uint32_t kRegText = 1;    // REG_SZ
inline constexpr std::uint32_t kRegBinary = 3;  // REG_BINARY
inline constexpr std::uint32_t kRegNumber = 4;  // REG_DWORD

// As Windows: deeper keys are refused, which also bounds recursion over the tree.
inline constexpr std::size_t kMaxKeyDepth = 512;

bool sameRegistryName(std::u16string_view a, std::u16string_view b);

// Hash and equality of names as the registry compares them. The hash may
// throw as far as the containers know, so they keep it beside each entry
// instead of reading the name again on every lookup and rehash.
struct RegistryNameHash {
  std::size_t operator()(std::u16string_view name) const;
};
struct RegistryNameEqual {
  bool operator()(std::u16string_view a, std::u16string_view b) const noexcept {
    return sameRegistryName(a, b);
  }
};

// A place in a .reg file's text: line index and UTF-16 column in that line.
struct TextPlace {
  std::size_t line = 0;
  std::size_t column = 0;
};

struct RegistryValue {
  std::u16string name;
  std::uint32_t type = kRegText;
  std::vector<std::uint8_t> data;
  // The text of the data ("dword:...", "hex:..." up to its last continuation
  // line) where the loaded file holds it; none for values made in memory.
  std::optional<TextPlace> dataBegin;
  std::optional<TextPlace> dataEnd;
  // Made by the platform for the host and not in the file: never saved.
  bool memoryOnly = false;
};

struct RegistryNode {
  std::u16string name;
  RegistryNode* parent = nullptr;
  std::vector<std::unique_ptr<RegistryNode>> children;  // in the order they were made
  // The last line of this key's last section in the loaded file.
  std::optional<std::size_t> sectionEndLine;

  RegistryNode* child(std::u16string_view childName) const;
  RegistryNode& addChild(std::u16string_view childName);
  RegistryValue* value(std::u16string_view valueName);
  const RegistryValue* value(std::u16string_view valueName) const;
  RegistryValue& setValue(std::u16string_view valueName, std::uint32_t type,
                          std::vector<std::uint8_t> data);
  void eraseValue(std::u16string_view valueName);
  // In the order they were made.
  void forEachValue(const std::function<void(const RegistryValue&)>& visit) const;
  // The key's path below the root, '\' between the names.
  std::u16string path() const;

 private:
  friend class RegistryTree;
  // Keyed by views of the names the nodes and values hold.
  std::unordered_map<std::u16string_view, RegistryNode*, RegistryNameHash, RegistryNameEqual>
      childIndex_;
  std::list<RegistryValue> values_;  // a list keeps each where it is for the index
  std::unordered_map<std::u16string_view, std::list<RegistryValue>::iterator, RegistryNameHash,
                     RegistryNameEqual>
      valueIndex_;
  std::size_t slot_ = 0;  // where the parent's children hold it
  bool hasGaps_ = false;  // children holds removed slots until compacted
};

class RegistryTree {
 public:
  RegistryTree();
  RegistryNode& root() { return *root_; }
  // None when the path has an empty component or a key is missing. An empty
  // path is the root.
  RegistryNode* find(std::u16string_view path) const;
  // None when the path has an empty component or is nested too deep.
  RegistryNode* findOrCreate(std::u16string_view path);
  // Takes the key out of the tree; the node itself lives on, so open handles
  // stay valid. Call compact() before the children are listed again.
  void remove(std::u16string_view path);
  void compact();

 private:
  std::unique_ptr<RegistryNode> root_;
  std::vector<std::unique_ptr<RegistryNode>> removed_;
  std::vector<RegistryNode*> gapped_;
};

// Splits "A\B\C"; none when a component is empty. An empty path has no parts.
std::optional<std::vector<std::u16string_view>> splitRegistryPath(std::u16string_view path);

// Value data as the Registry role hands it out.
std::vector<std::uint8_t> registryTextBytes(std::u16string_view text);
std::vector<std::uint8_t> registryNumberBytes(std::uint32_t value);
// Text up to its first zero unit.
std::u16string registryTextOf(const std::vector<std::uint8_t>& data);

}  // namespace veltrana::platform

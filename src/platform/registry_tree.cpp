/*
 * Keeps registry keys as a tree of nodes, each with its values, and converts value data to and
 * from bytes. Each node holds its children and values in creation order and finds them by name
 * through hash indexes. The index keys are views into the names stored in the nodes and values, so
 * a name must not change or move while it is indexed. Paths are split first and then walked from
 * the root one name at a time. Removal takes two steps: remove empties a slot, and compact closes
 * the gaps.
 */
#include "platform/registry_tree.h"

#include <algorithm>

#include "platform/text.h"

namespace veltrana::platform {

namespace {

// Only ASCII letters fold, so u'c' (0x63) becomes u'C' (0x43) and every other unit stays as it is.
char16_t foldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c; }

}  // namespace

std::size_t RegistryNameHash::operator()(std::u16string_view name) const {
  std::size_t hash = 14695981039346656037ull;  // FNV-1a over the folded units
  for (const char16_t c : name) {
    // Must fold exactly as sameRegistryName does: names that compare equal but hash differently
    // would be missed by the indexes.
    hash = (hash ^ foldCase(c)) * 1099511628211ull;
  }
  return hash;
}

bool sameRegistryName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return foldCase(x) == foldCase(y); });
}

std::optional<std::vector<std::u16string_view>> splitRegistryPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  if (path.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(u'\\', start);
    // For the last part end is npos, and substr cuts the huge count down to what is left. The
    // parts are views into path, so they are valid only as long as the caller's text.
    const std::u16string_view part = path.substr(start, end - start);
    // Catches a leading, doubled or trailing backslash: "A\B" gives two parts, while "A\" ends
    // with an empty one and is refused.
    if (part.empty()) return std::nullopt;
    parts.push_back(part);
    if (end == std::u16string_view::npos) return parts;
    start = end + 1;
  }
}

// ---- one key -------------------------------------------------------------

RegistryNode* RegistryNode::child(std::u16string_view childName) const {
  const auto found = childIndex_.find(childName);
  return found == childIndex_.end() ? nullptr : found->second;
}

RegistryNode& RegistryNode::addChild(std::u16string_view childName) {
  // Does not look for an existing child of that name; findOrCreate checks before it calls this.
  auto node = std::make_unique<RegistryNode>();
  node->name = std::u16string(childName);
  node->parent = this;
  // Taken before the push, so it is the index the node is about to get.
  node->slot_ = children.size();
  RegistryNode& added = *node;
  children.push_back(std::move(node));
  // The key views the name inside the heap node, which stays put when the children vector grows.
  childIndex_[added.name] = &added;
  return added;
}

RegistryValue* RegistryNode::value(std::u16string_view valueName) {
  const auto found = valueIndex_.find(valueName);
  return found == valueIndex_.end() ? nullptr : &*found->second;
}

const RegistryValue* RegistryNode::value(std::u16string_view valueName) const {
  const auto found = valueIndex_.find(valueName);
  return found == valueIndex_.end() ? nullptr : &*found->second;
}

RegistryValue& RegistryNode::setValue(std::u16string_view valueName, std::uint32_t type,
                                      std::vector<std::uint8_t> data) {
  // Made first and dropped again when the name is taken: one lookup for the
  // new names a file mostly brings.
  values_.push_back(
      {std::u16string(valueName), type, std::move(data), std::nullopt, std::nullopt, false});
  const auto made = std::prev(values_.end());
  // When the name is taken, the index key still views the older entry's name, so the new entry can
  // be erased safely. The older entry keeps its spelling, file position and memoryOnly flag:
  // setting "PORT" over "Port" changes only type and data.
  const auto [slot, added] = valueIndex_.try_emplace(made->name, made);
  if (added) return *made;
  RegistryValue& stored = *slot->second;
  stored.type = type;
  stored.data = std::move(made->data);
  values_.erase(made);
  return stored;
}

void RegistryNode::eraseValue(std::u16string_view valueName) {
  const auto found = valueIndex_.find(valueName);
  if (found == valueIndex_.end()) return;
  const auto stored = found->second;
  valueIndex_.erase(found);  // before the name its key views goes
  values_.erase(stored);
}

void RegistryNode::forEachValue(const std::function<void(const RegistryValue&)>& visit) const {
  for (const RegistryValue& value : values_) visit(value);
}

std::u16string RegistryNode::path() const {
  std::vector<const RegistryNode*> chain;
  // Stops before the root, which has no parent, so the root's own path is empty. The chain runs
  // from the key upwards and is read backwards: B under A is collected as B, A and written "A\B".
  for (const RegistryNode* n = this; n->parent != nullptr; n = n->parent) chain.push_back(n);
  std::u16string text;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!text.empty()) text += u'\\';
    text += (*it)->name;
  }
  return text;
}

// ---- the tree ------------------------------------------------------------

RegistryTree::RegistryTree() : root_(std::make_unique<RegistryNode>()) {}

RegistryNode* RegistryTree::find(std::u16string_view path) const {
  const auto parts = splitRegistryPath(path);
  if (!parts) return nullptr;
  RegistryNode* node = root_.get();
  for (const auto part : *parts) {
    node = node->child(part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

RegistryNode* RegistryTree::findOrCreate(std::u16string_view path) {
  const auto parts = splitRegistryPath(path);
  // Checked before anything is created, so a refused path leaves no partial keys. 512 levels pass
  // and 513 do not.
  if (!parts || parts->size() > kMaxKeyDepth) return nullptr;
  RegistryNode* node = root_.get();
  for (const auto part : *parts) {
    RegistryNode* next = node->child(part);
    node = next != nullptr ? next : &node->addChild(part);
  }
  return node;
}

void RegistryTree::remove(std::u16string_view path) {
  RegistryNode* node = find(path);
  // The root cannot be removed.
  if (node == nullptr || node->parent == nullptr) return;
  RegistryNode& parent = *node->parent;
  // From here on find no longer reaches the key, and creating the same path again makes a fresh
  // node.
  parent.childIndex_.erase(node->name);
  // Emptied in place and squeezed out later, so removing many keys stays linear.
  removed_.push_back(std::move(parent.children[node->slot_]));
  // The flag puts a parent on the list once, however many of its children go. The pointer stays
  // valid even if that parent is removed later, since removed nodes are kept.
  if (!parent.hasGaps_) gapped_.push_back(&parent);
  parent.hasGaps_ = true;
}

void RegistryTree::compact() {
  for (RegistryNode* node : gapped_) {
    std::erase(node->children, nullptr);
    // Slots must match positions again, or a later remove would take out the wrong child: with the
    // middle of three gone, the last moves from slot 2 to 1.
    for (std::size_t i = 0; i < node->children.size(); ++i) node->children[i]->slot_ = i;
    node->hasGaps_ = false;
  }
  gapped_.clear();
}

// ---- value data ----------------------------------------------------------

std::vector<std::uint8_t> registryTextBytes(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  // Two bytes for each unit plus two for the closing zero, so "AB" takes six.
  bytes.reserve(text.size() * 2 + 2);
  appendUtf16Le(text, bytes);
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::vector<std::uint8_t> registryNumberBytes(std::uint32_t value) {
  // Lowest byte first, the order readNumber puts together again: 9600 becomes 80 25 00 00 in hex.
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::u16string registryTextOf(const std::vector<std::uint8_t>& data) {
  std::u16string text;
  // Reads whole units only, so an odd last byte is ignored. Data without a closing zero is read to
  // its end, and empty data gives empty text.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace veltrana::platform

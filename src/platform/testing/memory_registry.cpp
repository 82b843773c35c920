#include "platform/testing/memory_registry.h"

#include <algorithm>
#include <cstring>

namespace veltrana::platform {

namespace {

char16_t foldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

bool sameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return foldCase(x) == foldCase(y); });
}

std::vector<std::u16string_view> splitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  while (!path.empty()) {
    auto cut = path.find(u'\\');
    auto part = path.substr(0, cut);
    if (!part.empty()) parts.push_back(part);
    if (cut == std::u16string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return parts;
}

std::vector<std::uint8_t> utf16Bytes(std::u16string_view text) {
  std::vector<std::uint8_t> data;
  for (char16_t unit : text) {
    data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

std::vector<std::uint8_t> numberBytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace

MemoryRegistry::Node* MemoryRegistry::findLocked(std::u16string_view path) const {
  const Node* node = &root_;
  for (auto part : splitPath(path)) {
    auto child = std::find_if(node->children.begin(), node->children.end(),
                              [&](const auto& c) { return sameName(c->name, part); });
    if (child == node->children.end()) return nullptr;
    node = child->get();
  }
  return const_cast<Node*>(node);
}

MemoryRegistry::Node& MemoryRegistry::makeLocked(std::u16string_view path) {
  Node* node = &root_;
  for (auto part : splitPath(path)) {
    auto child = std::find_if(node->children.begin(), node->children.end(),
                              [&](const auto& c) { return sameName(c->name, part); });
    if (child == node->children.end()) {
      node->children.push_back(std::make_unique<Node>());
      node->children.back()->name = part;
      node = node->children.back().get();
    } else {
      node = child->get();
    }
  }
  return *node;
}

MemoryRegistry::Value* MemoryRegistry::valueIn(const Node& node, std::u16string_view name) {
  auto found = std::find_if(node.values.begin(), node.values.end(),
                            [&](const auto& v) { return sameName(v.first, name); });
  return found == node.values.end() ? nullptr : const_cast<Value*>(&found->second);
}

void MemoryRegistry::storeLocked(std::u16string_view path, std::u16string_view name, Value value) {
  Node& node = makeLocked(path);
  if (auto* existing = valueIn(node, name)) {
    *existing = std::move(value);
  } else {
    node.values.emplace_back(std::u16string(name), std::move(value));
  }
}

void MemoryRegistry::addKey(std::u16string_view path) {
  std::lock_guard lock(mutex_);
  makeLocked(path);
}

void MemoryRegistry::setText(std::u16string_view path, std::u16string_view name,
                             std::u16string_view text) {
  std::lock_guard lock(mutex_);
  storeLocked(path, name, Value{false, utf16Bytes(text)});
}

void MemoryRegistry::setNumberValue(std::u16string_view path, std::u16string_view name,
                                    std::uint32_t value) {
  std::lock_guard lock(mutex_);
  storeLocked(path, name, Value{true, numberBytes(value)});
}

void MemoryRegistry::setBytes(std::u16string_view path, std::u16string_view name,
                              std::vector<std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  storeLocked(path, name, Value{false, std::move(data)});
}

std::optional<std::uint32_t> MemoryRegistry::number(std::u16string_view path,
                                                    std::u16string_view name) const {
  std::lock_guard lock(mutex_);
  const Node* node = findLocked(path);
  const Value* value = node ? valueIn(*node, name) : nullptr;
  if (!value || !value->isNumber) return std::nullopt;
  const auto& d = value->data;
  return static_cast<std::uint32_t>(d[0] | d[1] << 8 | d[2] << 16 | d[3] << 24);
}

std::size_t MemoryRegistry::openKeys() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

std::size_t MemoryRegistry::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

bool MemoryRegistry::openKey(std::u16string_view path, RegistryKey& key) {
  std::lock_guard lock(mutex_);
  Node* node = splitPath(path).empty() ? nullptr : findLocked(path);
  if (!node) return false;
  key = nextKey_++;
  open_[key] = node;
  return true;
}

bool MemoryRegistry::enumSubkey(RegistryKey key, std::uint32_t index, char16_t* name,
                                std::uint32_t& capacityChars) {
  std::lock_guard lock(mutex_);
  auto found = open_.find(key);
  if (found == open_.end() || index >= found->second->children.size()) return false;
  const auto& childName = found->second->children[index]->name;
  if (childName.size() + 1 > capacityChars) return false;
  std::copy(childName.begin(), childName.end(), name);
  name[childName.size()] = 0;
  capacityChars = static_cast<std::uint32_t>(childName.size());
  return true;
}

bool MemoryRegistry::queryValue(RegistryKey key, std::u16string_view name, std::uint8_t* data,
                                std::uint32_t& sizeBytes) {
  std::lock_guard lock(mutex_);
  auto found = open_.find(key);
  if (found == open_.end()) return false;
  const Value* value = valueIn(*found->second, name);
  if (!value) return false;
  auto needed = static_cast<std::uint32_t>(value->data.size());
  if (needed > sizeBytes) {
    sizeBytes = needed;
    return false;
  }
  std::memcpy(data, value->data.data(), needed);
  sizeBytes = needed;
  return true;
}

bool MemoryRegistry::setNumber(RegistryKey key, std::u16string_view name, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  auto found = open_.find(key);
  if (found == open_.end()) return false;
  ++writes_;
  if (auto* existing = valueIn(*found->second, name)) {
    *existing = Value{true, numberBytes(value)};
  } else {
    found->second->values.emplace_back(std::u16string(name), Value{true, numberBytes(value)});
  }
  return true;
}

void MemoryRegistry::closeKey(RegistryKey key) {
  std::lock_guard lock(mutex_);
  open_.erase(key);
}

}  // namespace veltrana::platform

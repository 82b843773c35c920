#pragma once
// A registry held in memory, for tests. Key and value names compare without
// regard to ASCII case, as the real registry does; subkeys enumerate in the
// order they were first made.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace veltrana::platform {

class MemoryRegistry : public Registry {
 public:
  // Each makes the key and its parents when missing.
  void addKey(std::u16string_view path);
  void setText(std::u16string_view path, std::u16string_view name, std::u16string_view text);
  void setNumberValue(std::u16string_view path, std::u16string_view name, std::uint32_t value);
  void setBytes(std::u16string_view path, std::u16string_view name, std::vector<std::uint8_t> data);

  // The number stored under path and name, if the value is a number.
  std::optional<std::uint32_t> number(std::u16string_view path, std::u16string_view name) const;
  std::size_t openKeys() const;
  std::size_t writes() const;

  bool openKey(std::u16string_view path, RegistryKey& key) override;
  bool enumSubkey(RegistryKey key, std::uint32_t index, char16_t* name,
                  std::uint32_t& capacityChars) override;
  bool queryValue(RegistryKey key, std::u16string_view name, std::uint8_t* data,
                  std::uint32_t& sizeBytes) override;
  bool setNumber(RegistryKey key, std::u16string_view name, std::uint32_t value) override;
  void closeKey(RegistryKey key) override;

 private:
  struct Value {
    bool isNumber = false;
    std::vector<std::uint8_t> data;
  };
  struct Node {
    std::u16string name;
    std::vector<std::unique_ptr<Node>> children;
    std::vector<std::pair<std::u16string, Value>> values;
  };

  Node* findLocked(std::u16string_view path) const;
  Node& makeLocked(std::u16string_view path);
  void storeLocked(std::u16string_view path, std::u16string_view name, Value value);
  static Value* valueIn(const Node& node, std::u16string_view name);

  mutable std::mutex mutex_;
  Node root_;
  std::map<RegistryKey, Node*> open_;
  RegistryKey nextKey_ = 1;
  std::size_t writes_ = 0;
};

}  // namespace veltrana::platform

#pragma once
// The real in-memory registry, bound to no file, with setters for arranging
// test cases and counters of what its users left open or wrote.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/registry_file.h"

namespace veltrana::platform {

class MemoryRegistry : public FileRegistry {
 public:
  // Each makes the key and its parents when missing.
  void addKey(std::u16string_view path) { addVolatileKey(path); }
  void setText(std::u16string_view path, std::u16string_view name, std::u16string_view text) {
    setVolatileText(path, name, text);
  }
  void setNumberValue(std::u16string_view path, std::u16string_view name, std::uint32_t value) {
    setVolatileNumber(path, name, value);
  }
  void setBytes(std::u16string_view path, std::u16string_view name,
                std::vector<std::uint8_t> data) {
    setVolatileBytes(path, name, std::move(data));
  }

  // The number stored under path and name, if the value is a number.
  std::optional<std::uint32_t> number(std::u16string_view path, std::u16string_view name) const {
    return readNumber(path, name);
  }
  std::size_t openKeys() const;
  std::size_t writes() const;

  bool openKey(std::u16string_view path, RegistryKey& key) override;
  bool setNumber(RegistryKey key, std::u16string_view name, std::uint32_t value) override;
  void closeKey(RegistryKey key) override;

 private:
  mutable std::mutex countMutex_;
  std::set<RegistryKey> open_;
  std::size_t writes_ = 0;
};

}  // namespace veltrana::platform

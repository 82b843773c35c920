#pragma once
// The Registry role over keys and values held in memory and loaded from a
// registry export file ("Windows Registry Editor Version 5.00" or
// "REGEDIT4"). A number written through the role is saved back to that file;
// values the platform adds for the host's own devices (the volatile ones)
// live in memory only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/registry_document.h"
#include "platform/registry_tree.h"

namespace veltrana::platform {

class FileRegistry : public Registry {
 public:
  FileRegistry();
  ~FileRegistry() override;
  FileRegistry(const FileRegistry&) = delete;
  FileRegistry& operator=(const FileRegistry&) = delete;

  // Reads an export file and binds the registry to it, so that later writes
  // are saved there. False when the file cannot be read at all (nothing is
  // bound then). Malformed lines are reported in warnings() and skipped.
  bool loadFile(const std::filesystem::path& file);
  // Parses export text without binding; sourceName names it in warnings.
  void loadText(std::span<const std::uint8_t> bytes, std::string_view sourceName);
  std::vector<std::string> warnings() const;
  // The loaded text with the numbers written since (empty when nothing was
  // loaded): byte for byte what was loaded when nothing was written.
  std::string savedText() const;
  // The clock that paces the wait for another program's lock on the file.
  void setLockClock(Clock& clock);

  bool openKey(std::u16string_view path, RegistryKey& key) override;
  bool enumSubkey(RegistryKey key, std::uint32_t index, char16_t* name,
                  std::uint32_t& capacityChars) override;
  bool queryValue(RegistryKey key, std::u16string_view name, std::uint8_t* data,
                  std::uint32_t& sizeBytes) override;
  // Saves the file when bound to one, unless the value is a volatile one the
  // file does not hold; false, with a diagnostic naming the file and the
  // reason, when that save failed (the value is changed in memory all the
  // same).
  bool setNumber(RegistryKey key, std::u16string_view name, std::uint32_t value) override;
  void closeKey(RegistryKey key) override;

  // Direct access for the platform's own set-up; the volatile setters create
  // missing keys and are never saved to the file.
  bool keyExists(std::u16string_view path) const;
  std::vector<std::u16string> subkeyNames(std::u16string_view path) const;
  std::optional<std::u16string> readText(std::u16string_view path, std::u16string_view name) const;
  std::optional<std::uint32_t> readNumber(std::u16string_view path, std::u16string_view name) const;
  std::vector<std::u16string> valueNames(std::u16string_view path) const;
  // Every value of the key that holds text, as (name, text), in file order.
  std::vector<std::pair<std::u16string, std::u16string>> textValues(std::u16string_view path) const;
  void setVolatileText(std::u16string_view path, std::u16string_view name,
                       std::u16string_view text);
  void setVolatileNumber(std::u16string_view path, std::u16string_view name, std::uint32_t value);
  void setVolatileBytes(std::u16string_view path, std::u16string_view name,
                        std::vector<std::uint8_t> data);
  void addVolatileKey(std::u16string_view path);
  // Drops a key the file never held, with everything under it.
  void removeVolatileKey(std::u16string_view path);

 private:
  std::string saveNumber(const RegistryNode& node, std::u16string_view name, std::uint32_t value);

  mutable std::mutex mutex_;
  RegistryTree tree_;
  std::optional<RegistryDocument> document_;
  std::optional<std::filesystem::path> file_;
  std::vector<std::string> warnings_;
  std::unordered_map<RegistryKey, RegistryNode*> handles_;
  RegistryKey nextHandle_ = 1;
  Clock* lockClock_ = nullptr;
};

}  // namespace veltrana::platform

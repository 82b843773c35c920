#pragma once
// The registry held in memory and loaded from a registry export file
// ("Windows Registry Editor Version 5.00" or "REGEDIT4"). Writes through the
// Registry role are saved back to that file; values the platform adds for the
// host's own devices (the volatile ones) live in memory only.
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace veltrana::platform {

inline constexpr std::uint32_t kRegText = 1;    // REG_SZ
inline constexpr std::uint32_t kRegBinary = 3;  // REG_BINARY
inline constexpr std::uint32_t kRegNumber = 4;  // REG_DWORD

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
  // The file's text as it would be saved now (empty when nothing was loaded).
  std::string savedText() const;

  bool openKey(std::u16string_view path, RegistryKey& key) override;
  bool enumSubkey(RegistryKey key, std::uint32_t index, char16_t* name,
                  std::uint32_t& capacityChars) override;
  bool queryValue(RegistryKey key, std::u16string_view name, std::uint8_t* data,
                  std::uint32_t& sizeBytes) override;
  // Saves the file when bound to one; false when that save failed (the value
  // is changed in memory all the same).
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

  struct Value;
  struct Node;
  struct Document;

 private:
  Node* find(std::u16string_view path) const;
  Node* findOrCreate(std::u16string_view path);
  bool persist(Node& node, Value& value, std::uint32_t number);

  mutable std::mutex mutex_;
  std::unique_ptr<Node> root_;
  std::vector<std::unique_ptr<Node>> removed_;  // deleted by the file; handles stay valid
  std::unique_ptr<Document> document_;
  std::optional<std::filesystem::path> file_;
  std::vector<std::string> warnings_;
  std::unordered_map<RegistryKey, Node*> handles_;
  RegistryKey nextHandle_ = 1;

  friend class RegistryParser;
};

}  // namespace veltrana::platform

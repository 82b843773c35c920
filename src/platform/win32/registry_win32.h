#pragma once
// The real HKEY_LOCAL_MACHINE, seen through an overlay: a key the overlay
// holds (the host view's volatile entries) is read from there, every other key
// from the system's registry. Keys are only ever opened, never created, so the
// one number the callers write lands only in a key that already exists.
#include <map>
#include <mutex>
#include <optional>

#include "platform/registry.h"
#include "platform/registry_file.h"

namespace veltrana::platform {

class Win32Registry final : public Registry {
 public:
  explicit Win32Registry(FileRegistry& overlay);
  ~Win32Registry() override;
  Win32Registry(const Win32Registry&) = delete;
  Win32Registry& operator=(const Win32Registry&) = delete;

  bool openKey(std::u16string_view path, RegistryKey& key) override;
  bool enumSubkey(RegistryKey key, std::uint32_t index, char16_t* name,
                  std::uint32_t& capacityChars) override;
  bool queryValue(RegistryKey key, std::u16string_view name, std::uint8_t* data,
                  std::uint32_t& sizeBytes) override;
  bool setNumber(RegistryKey key, std::u16string_view name, std::uint32_t value) override;
  void closeKey(RegistryKey key) override;

  // True when HKEY_LOCAL_MACHINE\path exists in the system's registry.
  static bool systemKeyExists(std::u16string_view path);
  // The text value HKEY_LOCAL_MACHINE\path "name" in the system's registry.
  static std::optional<std::u16string> systemText(std::u16string_view path,
                                                  std::u16string_view name);

 private:
  struct Open {
    void* systemKey = nullptr;  // HKEY, or null for an overlay key
    RegistryKey overlayKey = kNoKey;
    std::u16string path;
  };
  bool lookUp(RegistryKey key, Open& open) const;

  FileRegistry& overlay_;
  mutable std::mutex mutex_;
  std::map<RegistryKey, Open> handles_;
  RegistryKey nextHandle_ = 1;
};

}  // namespace veltrana::platform

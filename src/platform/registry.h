#pragma once
// Keys and values under HKEY_LOCAL_MACHINE. Paths use '\' between key names.
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrana::platform {

using RegistryKey = std::uint32_t;
inline constexpr RegistryKey kNoKey = 0;

class Registry {
 public:
  virtual ~Registry() = default;

  virtual bool openKey(std::u16string_view path, RegistryKey& key) = 0;
  // Copies the name of subkey number index into name, at most capacityChars
  // units with the terminator; capacityChars becomes the name's length.
  // Fails past the last subkey (capacityChars becomes 0) and when the name
  // does not fit (capacityChars becomes the length it needs, without the
  // terminator).
  virtual bool enumSubkey(RegistryKey key, std::uint32_t index, char16_t* name,
                          std::uint32_t& capacityChars) = 0;
  // Copies the value's data (text as UTF-16 with its terminator, numbers as
  // 4 little-endian bytes). sizeBytes holds the room and becomes the size used.
  // Fails when the value is absent or does not fit.
  virtual bool queryValue(RegistryKey key, std::u16string_view name, std::uint8_t* data,
                          std::uint32_t& sizeBytes) = 0;
  virtual bool setNumber(RegistryKey key, std::u16string_view name, std::uint32_t value) = 0;
  virtual void closeKey(RegistryKey key) = 0;
};

// Opens the key at path, sets one number value and closes the key again.
inline bool setNumberAt(Registry& registry, std::u16string_view path, std::u16string_view name,
                        std::uint32_t value) {
  RegistryKey key = kNoKey;
  if (!registry.openKey(path, key)) return false;
  const bool written = registry.setNumber(key, name, value);
  registry.closeKey(key);
  return written;
}

}  // namespace veltrana::platform

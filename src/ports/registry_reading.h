#pragma once
// Reading registry keys and values into fixed-size buffers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace veltrana::ports {

inline constexpr std::uint32_t kSubkeyNameChars = 256;
inline constexpr std::uint32_t kValueBytes = 512;

// Text up to its first zero unit within the bytes read; empty when the value
// is absent or larger than capacityBytes.
std::u16string readText(platform::Registry& registry, platform::RegistryKey key,
                        std::u16string_view name, std::uint32_t capacityBytes = kValueBytes);
// The first four bytes of the value, little-endian; none when the value is
// absent, larger than capacityBytes or shorter than four bytes.
std::optional<std::uint32_t> readNumber(platform::Registry& registry, platform::RegistryKey key,
                                        std::u16string_view name,
                                        std::uint32_t capacityBytes = kValueBytes);

// Opens path, calls visit for each subkey that opens (index order, up to the
// last subkey; a name too long for the buffer is skipped with a diagnostic)
// and closes everything. False when path did not open.
bool forEachSubkey(platform::Registry& registry, std::u16string_view path,
                   const std::function<void(platform::RegistryKey subkey)>& visit);

}  // namespace veltrana::ports

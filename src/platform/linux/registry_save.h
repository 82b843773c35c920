#pragma once
// The one write into the user's registry export file, made so that nothing
// else in it is lost: the file is read again under a lock and only the bytes
// of that value change; a symlink is written through, and owner, group, mode
// and hard links are kept.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace veltrana::platform {

// The largest registry file read or written.
inline constexpr std::size_t kMaxRegistryFileBytes = 16u << 20;

// Sets the number value `name` of the key at keyPath in file. Empty when the
// file holds it now (or already did); otherwise why it could not be saved.
// The lock is waited for through clock, a bounded time.
std::string saveRegistryNumber(const std::filesystem::path& file, std::u16string_view keyPath,
                               std::u16string_view name, std::uint32_t value, Clock& clock);

}  // namespace veltrana::platform

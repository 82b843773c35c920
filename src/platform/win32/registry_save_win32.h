#pragma once
// The registry file on Windows: reading it whole, and the one write into it,
// made so that nothing else in the file is lost (only that value's bytes
// change, and the new file replaces the old in one step).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace veltrana::platform {

// The largest registry file read or written.
inline constexpr std::size_t kMaxRegistryFileBytes = 16u << 20;

// The file's bytes, when it is a regular file of at most maxBytes; otherwise
// none and the reason in error.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string& error);

// Sets the number value `name` of the key at keyPath in file. Empty when the
// file holds it now (or already did); otherwise why it could not be saved.
// Another program holding the file is waited for through clock, a bounded time.
std::string saveRegistryNumber(const std::filesystem::path& file, std::u16string_view keyPath,
                               std::u16string_view name, std::uint32_t value, Clock& clock);

}  // namespace veltrana::platform

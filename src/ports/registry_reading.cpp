/*
 * Reads registry values into buffers of fixed capacity and decodes them as UTF-16 text or a 32-bit
 * number, and walks the subkeys of a key. A value that cannot be read comes back as empty or none
 * rather than as an error.
 */
#include "ports/registry_reading.h"

#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/text.h"

namespace veltrana::ports {

namespace {

bool readBytes(platform::Registry& registry, platform::RegistryKey key, std::u16string_view name,
               std::vector<std::uint8_t>& buffer) {
  // Passes the capacity in and takes the byte count out; the buffer is then cut to that count and
  // never grows.
  auto size = static_cast<std::uint32_t>(buffer.size());
  if (!registry.queryValue(key, name, buffer.data(), size)) return false;
  buffer.resize(std::min<std::size_t>(size, buffer.size()));
  return true;
}

}  // namespace

std::u16string readText(platform::Registry& registry, platform::RegistryKey key,
                        std::u16string_view name, std::uint32_t capacityBytes) {
  std::vector<std::uint8_t> buffer(capacityBytes, 0);
  if (!readBytes(registry, key, name, buffer)) return {};
  std::u16string text;
  // Units are stored low byte first: 0x43 0x00 gives "C". An odd last byte is dropped, so 5 bytes
  // yield at most two units.
  for (std::size_t at = 0; at + 1 < buffer.size(); at += 2) {
    auto unit = static_cast<char16_t>(buffer[at] | (buffer[at + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

std::optional<std::uint32_t> readNumber(platform::Registry& registry, platform::RegistryKey key,
                                        std::u16string_view name, std::uint32_t capacityBytes) {
  std::vector<std::uint8_t> buffer(capacityBytes, 0);
  if (!readBytes(registry, key, name, buffer) || buffer.size() < 4) return std::nullopt;
  // Each byte is widened before its shift, so a high top byte cannot run into the sign bit of an
  // int.
  return static_cast<std::uint32_t>(buffer[0]) | static_cast<std::uint32_t>(buffer[1]) << 8 |
         static_cast<std::uint32_t>(buffer[2]) << 16 | static_cast<std::uint32_t>(buffer[3]) << 24;
}

namespace {

// A name too long for the buffer hides only its own key, not the ones after it.
void warnSkipped(std::u16string_view path, std::uint32_t index, std::uint32_t length) {
  platform::diagnose(platform::Source::Program,
                     "registry: " + platform::utf16ToUtf8(path) + ": subkey " +
                         std::to_string(index) + " skipped, its name of " + std::to_string(length) +
                         " characters is longer than " + std::to_string(kSubkeyNameChars - 1));
}

}  // namespace

bool forEachSubkey(platform::Registry& registry, std::u16string_view path,
                   const std::function<void(platform::RegistryKey subkey)>& visit) {
  platform::RegistryKey parent = platform::kNoKey;
  if (!registry.openKey(path, parent)) return false;
  char16_t name[kSubkeyNameChars];
  for (std::uint32_t index = 0;; ++index) {
    // Set anew on each turn because enumSubkey overwrites it.
    std::uint32_t capacity = kSubkeyNameChars;
    if (!registry.enumSubkey(parent, index, name, capacity)) {
      // A failure with capacity below 256 is taken as the end of the list, otherwise as a name too
      // long, with capacity giving its length.
      if (capacity < kSubkeyNameChars) break;
      warnSkipped(path, index, capacity);
      continue;
    }
    std::u16string subkeyPath(path);
    subkeyPath += u'\\';
    subkeyPath.append(name, std::min(capacity, kSubkeyNameChars - 1));
    platform::RegistryKey subkey = platform::kNoKey;
    if (!registry.openKey(subkeyPath, subkey)) continue;
    // The key is closed right after the call, so visit must not keep it.
    visit(subkey);
    registry.closeKey(subkey);
  }
  registry.closeKey(parent);
  return true;
}

}  // namespace veltrana::ports

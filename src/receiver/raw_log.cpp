#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/text.h"
#include "receiver/receiver_context.h"

namespace veltrana {
namespace {

constexpr std::array<std::uint8_t, 2> kByteOrderMark = {0xFF, 0xFE};

std::vector<std::uint8_t> littleEndianUnits(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

}  // namespace

void ReceiverContext::setLogging(std::u16string path) {
  loggingEnabled = 1;
  std::lock_guard lock(stringMutex_);
  logPath_ = std::move(path);
}

void ReceiverContext::appendLog(std::u16string_view record) {
  const std::u16string path = logPath();
  if (path.empty() || services_.files == nullptr) return;
  // A failed append is not reported: the next record simply tries again.
  services_.files->appendExclusive(std::filesystem::path(platform::utf16ToUtf8(path)),
                                   kByteOrderMark, littleEndianUnits(record));
}

}  // namespace veltrana

#pragma once
#include "platform/files.h"

namespace veltrana::platform {

class Win32Files final : public Files {
 public:
  bool appendExclusive(const std::filesystem::path& path,
                       std::span<const std::uint8_t> prefixIfEmpty,
                       std::span<const std::uint8_t> data) override;
  bool createDirectory(const std::filesystem::path& path) override;
  bool isWritableDirectory(const std::filesystem::path& path) override;
};

}  // namespace veltrana::platform

/*
 * Declares the Windows implementation of the Files interface: claiming files, appending to them,
 * truncating and closing them, creating directories and identifying files. The class has no
 * fields; callers hold the AppendFile and FileClaim objects between calls.
 */
#pragma once
#include <optional>

#include "platform/files.h"

namespace veltrana::platform {

class Win32Files final : public Files {
 public:
  FileResult claim(const std::filesystem::path& path, std::unique_ptr<FileClaim>& claim) override;
  FileResult openForAppend(const std::filesystem::path& path, AppendFile& file) override;
  FileResult append(AppendFile& file, std::span<const std::uint8_t> bytes) override;
  bool truncate(AppendFile& file, std::uint64_t size) override;
  FileResult close(AppendFile& file) override;
  bool createDirectories(const std::filesystem::path& path) override;
  bool isWritableDirectory(const std::filesystem::path& path) override;
  std::optional<FileIdentity> identify(const std::filesystem::path& path) override;
};

}  // namespace veltrana::platform

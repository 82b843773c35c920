#pragma once
// Files kept in memory, with the troubles a real disk has on demand: no room
// left part way through a write, a folder that cannot be made or written, a
// lock held by another program, a name another running program writes, an
// undo that fails. Safe to use from the reader thread while a test looks on.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace veltrana::platform {

class MemoryFiles : public Files {
 public:
  using Bytes = std::vector<std::uint8_t>;

  FileResult claim(const std::filesystem::path& path, std::unique_ptr<FileClaim>& claim) override;
  FileResult openForAppend(const std::filesystem::path& path, AppendFile& file) override;
  FileResult append(AppendFile& file, std::span<const std::uint8_t> bytes) override;
  bool truncate(AppendFile& file, std::uint64_t size) override;
  FileResult close(AppendFile& file) override;
  // Every folder can be made and written unless refused or read-only.
  bool createDirectories(const std::filesystem::path& path) override;
  bool isWritableDirectory(const std::filesystem::path& path) override;

  // Bytes the disk still takes, shared by every file; nullopt: no limit.
  void setFreeSpace(std::optional<std::size_t> bytes);
  // Every open fails, as for a folder that cannot be written.
  void setUnwritable(bool unwritable);
  void setLocked(const std::filesystem::path& path, bool locked);
  void setTakenByAnother(const std::filesystem::path& path);
  void setTruncateFails(bool fails);
  // Closes report an input/output error after the bytes went in.
  void setCloseFails(bool fails);
  void setContents(const std::filesystem::path& path, Bytes bytes);
  // The folder cannot be made (nor written).
  void refuseFolder(const std::filesystem::path& path);
  // The folder can be made but not written.
  void setFolderReadOnly(const std::filesystem::path& path);

  Bytes contents(const std::filesystem::path& path) const;
  bool exists(const std::filesystem::path& path) const;
  std::size_t fileCount() const;
  // Opens asked for, successful or not.
  int attempts() const;
  // The folders made, in order.
  std::vector<std::filesystem::path> foldersMade() const;
  // The lines of every file, byte-order mark dropped, each UTF-16 unit taken
  // as one 8-bit character, line ends kept.
  std::vector<std::string> recordTexts() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, Bytes> files_;
  std::map<int, std::filesystem::path> open_;
  int nextHandle_ = 3;
  int attempts_ = 0;
  std::optional<std::size_t> freeSpace_;
  bool unwritable_ = false;
  bool truncateFails_ = false;
  bool closeFails_ = false;
  std::set<std::filesystem::path> locked_;
  std::set<std::filesystem::path> taken_;
  std::set<std::filesystem::path> refusedFolders_;
  std::set<std::filesystem::path> readOnlyFolders_;
  std::vector<std::filesystem::path> foldersMade_;
};

}  // namespace veltrana::platform

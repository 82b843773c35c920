#pragma once
// Files and folders the program writes, and what tells a file's versions apart.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace veltrana::platform {

// Tells one version of a file from another without reading it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;  // since the epoch
  // False while the modification time is so recent that a second change in
  // the same tick of the file system's clock could leave all four as they are.
  bool settled = false;

  bool sameVersion(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs;
  }
};

class Files {
 public:
  virtual ~Files() = default;
  // Opens path for reading and writing with no sharing, creating it if absent
  // and never truncating. If it is empty, writes prefix first. Then appends
  // data at its end and closes it. False when any step failed.
  virtual bool appendExclusive(const std::filesystem::path& path,
                               std::span<const std::uint8_t> prefixIfEmpty,
                               std::span<const std::uint8_t> data) = 0;
  // True when the folder exists or was made.
  virtual bool createDirectory(const std::filesystem::path& path) = 0;
  virtual bool isWritableDirectory(const std::filesystem::path& path) = 0;
  // Nothing when the file cannot be examined (or the files cannot tell), so
  // a caller reads it again.
  virtual std::optional<FileIdentity> identify(const std::filesystem::path&) {
    return std::nullopt;
  }
};

}  // namespace veltrana::platform

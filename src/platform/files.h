#pragma once
// Files and folders the program writes, and what tells a file's versions apart.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace veltrana::platform {

// A file opened for one append; -1 when not open.
struct AppendFile {
  int handle = -1;
  std::uint64_t size = 0;  // where the next byte goes
};

enum class FileOutcome {
  Done,
  Locked,  // another program holds a lock on the file
  Taken,   // another running program writes the file
  Failed,
};

// Plain data: the log checks one for every record.
struct FileResult {
  FileOutcome outcome = FileOutcome::Done;
  int error = 0;                 // the system's error number, for Failed
  const char* detail = nullptr;  // words of our own instead of it

  bool done() const { return outcome == FileOutcome::Done; }
  std::string reason() const { return detail != nullptr ? detail : std::strerror(error); }
};

// Keeps a file marked as this program's for as long as it lives.
class FileClaim {
 public:
  virtual ~FileClaim() = default;
};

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
  // Marks path, created empty when absent, as this program's for as long as
  // claim lives. Taken when another running program holds it; Done with no
  // claim when nobody can tell.
  virtual FileResult claim(const std::filesystem::path& path,
                           std::unique_ptr<FileClaim>& claim) = 0;
  // Opens path for reading and writing, creating it if absent and never
  // truncating, and locks it against other writers without waiting.
  virtual FileResult openForAppend(const std::filesystem::path& path, AppendFile& file) = 0;
  // Writes bytes at the end. file.size counts what reached the file, also when
  // the write failed part way.
  virtual FileResult append(AppendFile& file, std::span<const std::uint8_t> bytes) = 0;
  // Cuts the file back to size; false when it could not.
  virtual bool truncate(AppendFile& file, std::uint64_t size) = 0;
  // Unlocks and closes. A failure can mean that what was written never
  // reached the file (a network file system reports it only here).
  virtual FileResult close(AppendFile& file) = 0;

  // True when the folder exists at the end, made with every missing folder
  // above it.
  virtual bool createDirectories(const std::filesystem::path& path) = 0;
  virtual bool isWritableDirectory(const std::filesystem::path& path) = 0;
  // Nothing when the file cannot be examined (or the files cannot tell), so
  // a caller reads it again.
  virtual std::optional<FileIdentity> identify(const std::filesystem::path&) {
    return std::nullopt;
  }
};

}  // namespace veltrana::platform

#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace veltrana::platform {

class LinuxFiles : public Files {
 public:
  // Past a file size limit (ulimit -f) a write then fails like one on a full
  // disk, instead of the signal ending the whole program.
  LinuxFiles();

  FileResult claim(const std::filesystem::path& path, std::unique_ptr<FileClaim>& claim) override;
  FileResult openForAppend(const std::filesystem::path& path, AppendFile& file) override;
  FileResult append(AppendFile& file, std::span<const std::uint8_t> bytes) override;
  bool truncate(AppendFile& file, std::uint64_t size) override;
  FileResult close(AppendFile& file) override;
  bool createDirectories(const std::filesystem::path& path) override;
  bool isWritableDirectory(const std::filesystem::path& path) override;
  std::optional<FileIdentity> identify(const std::filesystem::path& path) override;
};

// ---- helpers for the platform's other file work ----------------------------

// Closes on every path out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // A failed close can mean the data never reached the file.
  bool close();

 private:
  int fd_;
};

bool writeAll(int fd, std::span<const std::uint8_t> bytes);
bool writeAll(int fd, std::string_view bytes);
// Writes bytes at offset, whole or with an error.
bool writeAllAt(int fd, std::string_view bytes, std::size_t offset);

// The rest of what fd reads, when that is at most maxBytes; otherwise none
// and the reason in error. Never throws.
std::optional<std::string> readAll(int fd, std::size_t maxBytes, std::string& error);
// The same for what path opens to (a pipe works; a folder gives its error).
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes,
                                    std::string& error);
// The same for a regular file only (a folder, a device or a pipe is refused).
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string& error);

}  // namespace veltrana::platform

#include "platform/linux/files_linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

namespace veltrana::platform {

namespace {

// The coarsest modification-time tick of a common file system (FAT).
constexpr std::int64_t kCoarsestTickNs = 2'000'000'000;

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

// "No sharing" is an exclusive flock taken at once: a second writer is refused
// rather than kept waiting.
bool LinuxFiles::appendExclusive(const std::filesystem::path& path,
                                 std::span<const std::uint8_t> prefixIfEmpty,
                                 std::span<const std::uint8_t> data) {
  Descriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (file.get() < 0 || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return false;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  if (::lseek(file.get(), 0, SEEK_END) < 0) return false;
  if (status.st_size == 0 && !writeAll(file.get(), prefixIfEmpty)) return false;
  if (!writeAll(file.get(), data)) return false;
  return file.close();
}

bool LinuxFiles::createDirectory(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directory(path, error);
  return std::filesystem::is_directory(path, error);
}

bool LinuxFiles::isWritableDirectory(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::optional<FileIdentity> LinuxFiles::identify(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  FileIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = status.st_size;
  identity.modifiedNs = nanoseconds(status.st_mtim);
  identity.settled = nanoseconds(now) - identity.modifiedNs >= kCoarsestTickNs;
  return identity;
}

// ---- helpers ---------------------------------------------------------------

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool Descriptor::close() {
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool writeAll(int fd, std::string_view bytes) {
  return writeAll(fd, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

bool writeAllAt(int fd, std::string_view bytes, std::size_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::size_t>(written);
  }
  return true;
}

std::optional<std::string> readAll(int fd, std::size_t maxBytes, std::string& error) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::strerror(errno);
      return std::nullopt;
    }
    if (got == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) {
      error = "larger than " + std::to_string(maxBytes >> 20) + " MB";
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes,
                                    std::string& error) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  return readAll(file.get(), maxBytes, error);
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string& error) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    error = S_ISDIR(status.st_mode) ? "a folder, not a file" : "not a regular file";
    return std::nullopt;
  }
  if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) {
    error = "larger than " + std::to_string(maxBytes >> 20) + " MB";
    return std::nullopt;
  }
  return readAll(file.get(), maxBytes, error);
}

}  // namespace veltrana::platform

/*
 * Does the program's file work with plain system calls. For a growing file, claim() reserves it
 * against other claimants, openForAppend() locks it and fills in handle and size, append() and
 * truncate() keep that size in step with what they do, and close() gives the handle up. identify()
 * describes a file by device, inode, size and time. The helpers at the end read or write whole
 * contents, carrying on after short transfers and interrupted calls.
 */
#include "platform/linux/files_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

namespace veltrana::platform {

namespace {

FileResult failed(int error) { return {FileOutcome::Failed, error}; }

// Holds the name of a socket in the abstract namespace: the kernel frees the
// name when the last descriptor goes, also when the program dies.
class SocketClaim : public FileClaim {
 public:
  explicit SocketClaim(int socket) : socket_(socket) {}
  ~SocketClaim() override { ::close(socket_); }
  SocketClaim(const SocketClaim&) = delete;
  SocketClaim& operator=(const SocketClaim&) = delete;

 private:
  int socket_;
};

// Takes the write lock of both kinds other programs use (flock and fcntl
// record locks), neither waiting.
FileResult lockForWriting(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? FileResult{FileOutcome::Locked} : failed(errno);
  }
  // Zero start and length cover the whole file however far it grows, and this kind of lock demands
  // the zero l_pid. It belongs to this open file, so closing another descriptor of the file does
  // not drop it.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) != 0 && (errno == EAGAIN || errno == EACCES)) {
    return {FileOutcome::Locked};
  }
  // A file system without record locks still takes the write.
  return {};
}

// The coarsest modification-time tick of a common file system (FAT).
constexpr std::int64_t kCoarsestTickNs = 2'000'000'000;

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

// Past the file size limit a write now fails with EFBIG instead of the signal ending the process.
// The setting holds for the whole process.
LinuxFiles::LinuxFiles() { ::signal(SIGXFSZ, SIG_IGN); }

// The claim is a socket bound to a name made from the file's device and inode,
// so it names the file however it is reached, and lasts exactly as long as the
// program holds it. A lock on the file itself would stand in the way of other
// programs' locks for the whole run.
FileResult LinuxFiles::claim(const std::filesystem::path& path, std::unique_ptr<FileClaim>& claim) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno);

  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  const int error = errno;
  ::close(fd);
  if (!known) return failed(error);
  if (!S_ISREG(status.st_mode)) return failed(EINVAL);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The first byte of sun_path stays zero, which marks an abstract name. Device 0x801 and inode
  // 0x2a give "veltrana-log:801:2a", so length is 19.
  const int length = std::snprintf(
      address.sun_path + 1, sizeof address.sun_path - 1, "veltrana-log:%jx:%jx",
      static_cast<std::uintmax_t>(status.st_dev), static_cast<std::uintmax_t>(status.st_ino));
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return {};
  // Every byte counted here belongs to the name, so the size stops at its last character: with 19
  // characters, the path offset plus 20.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    const bool taken = errno == EADDRINUSE;
    ::close(socket);
    // Only a name in use counts as taken; after other errors, as with no socket at all, the caller
    // gets success and claim is left untouched.
    return taken ? FileResult{FileOutcome::Taken} : FileResult{};
  }
  claim = std::make_unique<SocketClaim>(socket);
  return {};
}

FileResult LinuxFiles::openForAppend(const std::filesystem::path& path, AppendFile& file) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno);
  FileResult result = lockForWriting(fd);
  struct stat status {};
  // Each check runs only while the ones before it passed, so the first failure is the one
  // returned, and the single close gives up the locks too.
  if (result.done() && ::fstat(fd, &status) != 0) result = failed(errno);
  if (result.done() && !S_ISREG(status.st_mode)) result = failed(EINVAL);
  if (!result.done()) {
    ::close(fd);
    return result;
  }
  file.handle = fd;
  file.size = static_cast<std::uint64_t>(status.st_size);
  return result;
}

FileResult LinuxFiles::append(AppendFile& file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.handle, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    // Counted per write, so a failure midway still leaves the bytes already written in size: 100
    // bytes plus 20 of 50 written makes 120.
    file.size += static_cast<std::uint64_t>(written);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

bool LinuxFiles::truncate(AppendFile& file, std::uint64_t size) {
  if (::ftruncate(file.handle, static_cast<off_t>(size)) != 0) return false;
  file.size = size;
  return true;
}

FileResult LinuxFiles::close(AppendFile& file) {
  // The handle is cleared first, so a second close finds -1 and reports success.
  const int fd = std::exchange(file.handle, -1);
  return fd < 0 || ::close(fd) == 0 ? FileResult{} : failed(errno);
}

bool LinuxFiles::createDirectories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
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
  // A write within the same clock tick could leave the time unchanged, so recent files are
  // unsettled: 1.5 s after the change is too soon, 2 s is enough. A time in the future gives a
  // negative age and is unsettled too.
  identity.settled = nanoseconds(now) - identity.modifiedNs >= kCoarsestTickNs;
  return identity;
}

// ---- helpers ---------------------------------------------------------------

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool Descriptor::close() {
  const int fd = fd_;
  // Cleared even when the close fails, so the destructor does not close the number again.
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

// Leaves the descriptor's own position alone. It must not be open with O_APPEND, under which Linux
// ignores the offset.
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
    // Checked before appending, so exactly maxBytes still passes and one byte more fails; a limit
    // of 8388608 is reported as 8 MB.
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
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before its type can be
  // checked.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  // Asked of the descriptor, not the path, so the file checked is the file read.
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    error = S_ISDIR(status.st_mode) ? "a folder, not a file" : "not a regular file";
    return std::nullopt;
  }
  // Refuses before reading; readAll() still enforces the limit for a file that grows meanwhile.
  if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) {
    error = "larger than " + std::to_string(maxBytes >> 20) + " MB";
    return std::nullopt;
  }
  return readAll(file.get(), maxBytes, error);
}

}  // namespace veltrana::platform

#include "platform/win32/files_win32.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

namespace veltrana::platform {
namespace {

bool isDirectory(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// FileResult speaks errno, so that the log words its reasons alike everywhere.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

FileResult failed(DWORD error) { return {FileOutcome::Failed, errnoOf(error)}; }

// Why a file could not be opened; a folder answers "access denied".
FileResult openFailed(const std::filesystem::path& path, DWORD error) {
  if (error == ERROR_ACCESS_DENIED && isDirectory(path)) return {FileOutcome::Failed, EISDIR};
  return failed(error);
}

// Windows keeps handles within 32 bits, so AppendFile's int carries one.
int toInt(HANDLE handle) { return static_cast<int>(::HandleToLong(handle)); }
HANDLE toHandle(int handle) { return ::LongToHandle(handle); }

// Opens without reading or writing, so no other program's sharing stands in the way.
HANDLE openForLooking(const std::filesystem::path& path, DWORD creation) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, creation,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

class MutexClaim : public FileClaim {
 public:
  explicit MutexClaim(HANDLE mutex) : mutex_(mutex) {}
  ~MutexClaim() override { ::CloseHandle(mutex_); }
  MutexClaim(const MutexClaim&) = delete;
  MutexClaim& operator=(const MutexClaim&) = delete;

 private:
  HANDLE mutex_;
};

// The whole file, however long it grows.
bool lockWhole(HANDLE file, DWORD flags) {
  OVERLAPPED whole{};
  return ::LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

void unlockWhole(HANDLE file) {
  OVERLAPPED whole{};
  ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
}

constexpr std::int64_t kEpochIn100Ns = 116'444'736'000'000'000;  // 1601 to 1970
// The coarsest modification-time tick of a common file system (FAT).
constexpr std::int64_t kCoarsestTickNs = 2'000'000'000;

std::int64_t nanoseconds(const FILETIME& time) {
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kEpochIn100Ns) * 100;
}

}  // namespace

// The claim is a named mutex made from the file's volume and file index, so it
// names the file however it is reached, and the system lets it go with the
// program. A lock on the file itself would stand in the way of other programs'
// locks for the whole run.
FileResult Win32Files::claim(const std::filesystem::path& path, std::unique_ptr<FileClaim>& claim) {
  const HANDLE file = openForLooking(path, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return openFailed(path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = ::GetFileInformationByHandle(file, &information) != 0;
  const DWORD error = ::GetLastError();
  const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
  ::CloseHandle(file);
  if (!known) return failed(error);
  if (!disk || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {FileOutcome::Failed, EINVAL};
  }

  const std::wstring name = L"Local\\veltrana-log-" +
                            std::to_wstring(information.dwVolumeSerialNumber) + L"-" +
                            std::to_wstring(information.nFileIndexHigh) + L"-" +
                            std::to_wstring(information.nFileIndexLow);
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return {};
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return {FileOutcome::Taken};
  }
  claim = std::make_unique<MutexClaim>(mutex);
  return {};
}

// Sharing refuses other writers while the file is open; the lock stops those
// that share writing, as the locks of the Linux build do.
FileResult Win32Files::openForAppend(const std::filesystem::path& path, AppendFile& file) {
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      return {FileOutcome::Locked};
    }
    return openFailed(path, error);
  }
  FileResult result;
  LARGE_INTEGER size{};
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    result = {FileOutcome::Failed, EINVAL};
  } else if (!lockWhole(handle, LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK)) {
    const DWORD error = ::GetLastError();
    // A file system without locks still takes the write.
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) result = {FileOutcome::Locked};
  }
  if (result.done() && !::GetFileSizeEx(handle, &size)) result = failed(::GetLastError());
  if (result.done() && !::SetFilePointerEx(handle, size, nullptr, FILE_BEGIN)) {
    result = failed(::GetLastError());
  }
  if (!result.done()) {
    ::CloseHandle(handle);
    return result;
  }
  file.handle = toInt(handle);
  file.size = static_cast<std::uint64_t>(size.QuadPart);
  return result;
}

FileResult Win32Files::append(AppendFile& file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    const bool ok = ::WriteFile(toHandle(file.handle), bytes.data(), chunk, &written, nullptr);
    file.size += written;
    if (!ok) return failed(::GetLastError());
    if (written == 0) return {FileOutcome::Failed, EIO};
    bytes = bytes.subspan(written);
  }
  return {};
}

bool Win32Files::truncate(AppendFile& file, std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  const HANDLE handle = toHandle(file.handle);
  if (!::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) return false;
  file.size = size;
  return true;
}

FileResult Win32Files::close(AppendFile& file) {
  const int handle = std::exchange(file.handle, -1);
  if (handle == -1) return {};
  unlockWhole(toHandle(handle));
  return ::CloseHandle(toHandle(handle)) ? FileResult{} : failed(::GetLastError());
}

bool Win32Files::createDirectories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return isDirectory(path);
}

// Windows grants writing by access lists that only an attempt reads reliably:
// a scratch file that goes away when closed.
bool Win32Files::isWritableDirectory(const std::filesystem::path& path) {
  if (!isDirectory(path)) return false;
  const auto probe = path / (L"veltrana-" + std::to_wstring(::GetCurrentProcessId()) + L".tmp");
  HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

std::optional<FileIdentity> Win32Files::identify(const std::filesystem::path& path) {
  const HANDLE file = openForLooking(path, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = ::GetFileInformationByHandle(file, &information) != 0;
  ::CloseHandle(file);
  if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  FileIdentity identity;
  identity.device = information.dwVolumeSerialNumber;
  identity.inode =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  identity.size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
  identity.modifiedNs = nanoseconds(information.ftLastWriteTime);
  identity.settled = nanoseconds(now) - identity.modifiedNs >= kCoarsestTickNs;
  return identity;
}

}  // namespace veltrana::platform

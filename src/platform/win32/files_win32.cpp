#include "platform/win32/files_win32.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

namespace veltrana::platform {
namespace {

bool writeAll(HANDLE file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

// Closes on every path out of appendExclusive.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  bool close() { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_;
};

bool isDirectory(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

// Share mode 0 is the lock: a second writer is refused at once.
bool Win32Files::appendExclusive(const std::filesystem::path& path,
                                 std::span<const std::uint8_t> prefixIfEmpty,
                                 std::span<const std::uint8_t> data) {
  OwnedHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) return false;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return false;
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(file.get(), zero, nullptr, FILE_END)) return false;
  if (size.QuadPart == 0 && !writeAll(file.get(), prefixIfEmpty)) return false;
  if (!writeAll(file.get(), data)) return false;
  return file.close();
}

bool Win32Files::createDirectory(const std::filesystem::path& path) {
  ::CreateDirectoryW(path.c_str(), nullptr);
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

}  // namespace veltrana::platform

/*
 * Reads the registry file under a size limit and changes one number in it by rewriting the whole
 * file. Saving locks the file to read it afresh, lets RegistryDocument produce the new text, and
 * writes that to a temporary neighbour which then takes the file's name. Because the content is
 * read again at save time, changes made by another program since the last read are kept. Errors
 * come back as text, and an empty string from the saving functions means success.
 */
#include "platform/win32/registry_save_win32.h"

#include <windows.h>

#include <span>

#include "platform/registry_document.h"

namespace veltrana::platform {
namespace {

// Another run holds the file only while it reads and writes a small file.
constexpr std::chrono::milliseconds kSharingPoll{20};
// With 20 ms between tries this waits about 2 seconds in total: 101 attempts to open with 100
// sleeps between them.
constexpr int kSharingPolls = 100;

std::string errorText(DWORD error) { return "error " + std::to_string(error); }

// Closes the handle at the end of the scope, which here also ends a lock. Only
// INVALID_HANDLE_VALUE counts as no handle, the value CreateFileW fails with; a null handle would
// be taken for a valid one.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

std::optional<std::string> readOpened(HANDLE file, std::size_t maxBytes, std::string& error) {
  LARGE_INTEGER size{};
  // Pipes and devices such as a console have no fixed size to check, so they are refused before
  // any read.
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size)) {
    error = "not a regular file";
    return std::nullopt;
  }
  // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
  // exactly maxBytes is accepted.
  if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
    error = "larger than " + std::to_string(maxBytes) + " bytes";
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  // An empty file is a valid result and needs no read. For others, fewer bytes than the size
  // promised is a failure, so a cut-off file is never passed on as whole.
  if (!bytes.empty() &&
      (!::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
       got != bytes.size())) {
    error = errorText(::GetLastError());
    return std::nullopt;
  }
  return bytes;
}

// Opened with no sharing: the lock, as long as the handle lives.
HANDLE openAlone(const std::filesystem::path& file, Clock& clock, DWORD& error) {
  for (int polls = 0;; ++polls) {
    // OPEN_EXISTING never creates the file, so a missing one is an error here.
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    error = ::GetLastError();
    // Only a sharing violation is worth waiting for; other errors return at once. The caller gets
    // the invalid handle with the reason in error.
    if (error != ERROR_SHARING_VIOLATION || polls == kSharingPolls) return handle;
    clock.sleepFor(kSharingPoll);
  }
}

// Written beside the file, then moved over it in one step.
std::string replace(const std::filesystem::path& file, const std::string& bytes) {
  // The same directory means the same volume, where the move is a rename and not a copy. The
  // process id keeps two running programs apart: "a.reg" in process 1234 gives ".a.reg.1234".
  const auto temporary = file.parent_path() / (L"." + file.filename().wstring() + L"." +
                                               std::to_wstring(::GetCurrentProcessId()));
  {
    // Opened without sharing, so the block has to end and close the handle before the move can
    // take place. CREATE_ALWAYS overwrites a file left by an earlier run.
    OwnedHandle out(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) return "cannot write beside it: " + errorText(::GetLastError());
    DWORD written = 0;
    // The flush puts the bytes on disk before the move, so that the file's name does not come to
    // stand for content that was never written.
    if (!::WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) ||
        written != bytes.size() || !::FlushFileBuffers(out.get())) {
      const DWORD error = ::GetLastError();
      ::DeleteFileW(temporary.c_str());
      return errorText(error);
    }
  }
  if (!::MoveFileExW(temporary.c_str(), file.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Fetched before DeleteFileW can replace it. The old file is still in place when the move
    // fails.
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    return errorText(error);
  }
  return {};
}

}  // namespace

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string& error) {
  // Sharing lets others read and write meanwhile. There is no waiting here: while a save holds its
  // lock, this open fails at once with a sharing violation.
  OwnedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    error = errorText(::GetLastError());
    return std::nullopt;
  }
  return readOpened(file.get(), maxBytes, error);
}

std::string saveRegistryNumber(const std::filesystem::path& file, std::u16string_view keyPath,
                               std::u16string_view name, std::uint32_t value, Clock& clock) {
  // Asked first to give a clear reason before any waiting. If the attributes cannot be read, the
  // open below reports why.
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return "the file is read-only";
  }
  // Declared outside the block so the bytes outlive the handle, which closes at the block's end.
  std::string old;
  {
    DWORD error = 0;
    OwnedHandle opened(openAlone(file, clock, error));
    if (!opened.valid()) {
      return error == ERROR_SHARING_VIOLATION ? "another program keeps it open" : errorText(error);
    }
    std::string readError;
    auto bytes = readOpened(opened.get(), kMaxRegistryFileBytes, readError);
    if (!bytes) return "cannot read it again: " + readError;
    old = std::move(*bytes);
  }
  const RegistryDocument document(
      std::span(reinterpret_cast<const std::uint8_t*>(old.data()), old.size()));
  const std::string updated = document.withNumber(keyPath, name, value);
  // The value was already there, so the file is left untouched, its time stamp included.
  if (updated == old) return {};
  // The move needs the file closed; a writer may come between, as on any
  // system without mandatory locks.
  return replace(file, updated);
}

}  // namespace veltrana::platform

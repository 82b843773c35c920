/*
 * Answers questions about the running system: its version, the program's path, the local time and
 * the folder for user state. Each call asks Windows afresh, except that a version given to
 * setOsVersion replaces the real one from then on. Paths come back empty on failure, so callers
 * test for that instead of catching an error.
 */
#include "platform/win32/system_win32.h"

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <string>

namespace veltrana::platform {

OsVersion Win32System::runningVersion() {
  // GetVersionExW reports the version the manifest claims support for;
  // RtlGetVersion reports the real one.
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto rtlGetVersion = ntdll == nullptr
                           ? nullptr
                           : reinterpret_cast<RtlGetVersionFunction>(
                                 reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  // A missing function or a nonzero status falls through to a default OsVersion.
  if (rtlGetVersion != nullptr && rtlGetVersion(&info) == 0) {
    return {info.dwMajorVersion, info.dwMinorVersion};
  }
  return {};
}

OsVersion Win32System::osVersion() {
  if (overridden_.load()) return {major_.load(), minor_.load()};
  return runningVersion();
}

void Win32System::setOsVersion(OsVersion version) {
  // The flag is stored last, so a reader that sees it set also finds the numbers stored before it.
  major_.store(version.major);
  minor_.store(version.minor);
  overridden_.store(true);
}

std::filesystem::path Win32System::executablePath() {
  // GetModuleFileNameW cuts the path to the buffer without failing, so grow
  // until it fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A cut path fills the whole buffer, so only a length below its size proves that the path is
    // complete. Sizes go 260, 520, 1040 and so on to 33280, where the loop gives up.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    if (buffer.size() >= 32768) return {};  // the longest path Windows has
    buffer.resize(buffer.size() * 2);
  }
}

LocalTime Win32System::localTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

namespace {

std::filesystem::path environmentFolder(const wchar_t* name) {
  // Asked with no buffer, the call returns the size with the closing zero; the second call returns
  // the length without it. For "C:\x" that is 5, then 4. A second result of length or more means
  // the value grew between the calls.
  const DWORD length = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (length == 0) return {};
  std::wstring value(length, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(name, value.data(), length);
  if (written == 0 || written >= length) return {};
  value.resize(written);
  std::filesystem::path folder(value);
  return folder.is_absolute() ? folder : std::filesystem::path();
}

std::filesystem::path localAppDataFolder() {
  if (auto folder = environmentFolder(L"LOCALAPPDATA"); !folder.empty()) return folder;
  wchar_t known[MAX_PATH] = {};
  if (FAILED(
          ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, known))) {
    return {};
  }
  return known;
}

}  // namespace

std::filesystem::path Win32System::userStateFolder() {
  auto folder = localAppDataFolder();
  return folder.empty() ? folder : folder / L"Veltrana";
}

}  // namespace veltrana::platform

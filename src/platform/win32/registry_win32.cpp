/*
 * Gives the callers one registry made of two sources. openKey decides once which source a path
 * belongs to and hands out a number of its own; later calls look that number up and go to the
 * overlay or to the system. The mutex guards the handle table alone and is released before
 * reading, writing or closing a key. Hence a key must not be closed on one thread while another is
 * still using it.
 */
#include "platform/win32/registry_win32.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace veltrana::platform {
namespace {

// Null stands for any failure, a missing key as well as denied access. The caller closes the
// result.
HKEY openSystemKey(std::u16string_view path, REGSAM access) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path).c_str(), 0, access, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

}  // namespace

Win32Registry::Win32Registry(FileRegistry& overlay) : overlay_(overlay) {}

Win32Registry::~Win32Registry() {
  // Closes the system keys callers left open. It takes no lock, so no other thread may be using
  // the object by now.
  for (auto& [handle, open] : handles_) {
    if (open.systemKey != nullptr) ::RegCloseKey(static_cast<HKEY>(open.systemKey));
  }
}

bool Win32Registry::systemKeyExists(std::u16string_view path) {
  // A key that exists but may not be read by this account also counts as absent.
  HKEY key = openSystemKey(path, KEY_READ);
  if (key == nullptr) return false;
  ::RegCloseKey(key);
  return true;
}

std::optional<std::u16string> Win32Registry::systemText(std::u16string_view path,
                                                        std::u16string_view name) {
  wchar_t buffer[512];
  // In bytes, as the call expects: 1024 for 512 units. A text of more than 511 units plus its null
  // does not fit and gives none.
  DWORD size = sizeof buffer;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, wide(path).c_str(), wide(name).c_str(), RRF_RT_REG_SZ,
                     nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return narrowWide(std::wstring_view(buffer));  // RRF_RT_REG_SZ ends it with a null
}

bool Win32Registry::openKey(std::u16string_view path, RegistryKey& key) {
  Open open;
  open.path = path;
  // The overlay hides a system key of the same path completely; their values are not merged. If
  // the overlay then fails to open it, the system's key is not tried instead.
  if (overlay_.keyExists(path)) {
    if (!overlay_.openKey(path, open.overlayKey)) return false;
  } else {
    // The path is kept in open as well, since setNumber has to open the key a second time.
    open.systemKey = openSystemKey(path, KEY_READ);
    if (open.systemKey == nullptr) return false;
  }
  std::lock_guard lock(mutex_);
  key = nextHandle_++;
  handles_.emplace(key, std::move(open));
  return true;
}

// Copies the entry out, so callers work without the lock and without a reference that a concurrent
// closeKey could invalidate.
bool Win32Registry::lookUp(RegistryKey key, Open& open) const {
  std::lock_guard lock(mutex_);
  auto found = handles_.find(key);
  if (found == handles_.end()) return false;
  open = found->second;
  return true;
}

bool Win32Registry::enumSubkey(RegistryKey key, std::uint32_t index, char16_t* name,
                               std::uint32_t& capacityChars) {
  Open open;
  if (!lookUp(key, open) || name == nullptr) return false;
  if (open.systemKey == nullptr) {
    return overlay_.enumSubkey(open.overlayKey, index, name, capacityChars);
  }
  // On entry the capacity includes room for the closing null, on return the length does not.
  DWORD length = capacityChars;
  const LONG status =
      ::RegEnumKeyExW(static_cast<HKEY>(open.systemKey), index, reinterpret_cast<wchar_t*>(name),
                      &length, nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) {
    capacityChars = length;
    return true;
  }
  // A zero after a failure tells of the end of the list or an error; a nonzero length tells that
  // the buffer was too small. For "Serial_COM12" and a capacity of 8 the caller gets false and 12,
  // and needs room for 13.
  capacityChars = 0;
  if (status == ERROR_MORE_DATA) {
    // A key name has at most 255 units: read it whole to tell its length.
    wchar_t whole[256];
    DWORD wholeLength = 256;
    if (::RegEnumKeyExW(static_cast<HKEY>(open.systemKey), index, whole, &wholeLength, nullptr,
                        nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      capacityChars = wholeLength;
    }
  }
  return false;
}

bool Win32Registry::queryValue(RegistryKey key, std::u16string_view name, std::uint8_t* data,
                               std::uint32_t& sizeBytes) {
  Open open;
  if (!lookUp(key, open)) return false;
  if (open.systemKey == nullptr) return overlay_.queryValue(open.overlayKey, name, data, sizeBytes);
  // With no buffer the system call would succeed and fill in only the size, which must not pass
  // for a value read.
  if (data == nullptr) return false;
  // A local copy, so sizeBytes stays as it was when the query fails.
  DWORD size = sizeBytes;
  if (::RegQueryValueExW(static_cast<HKEY>(open.systemKey), wide(name).c_str(), nullptr, nullptr,
                         data, &size) != ERROR_SUCCESS) {
    return false;
  }
  sizeBytes = size;
  return true;
}

bool Win32Registry::setNumber(RegistryKey key, std::u16string_view name, std::uint32_t value) {
  Open open;
  if (!lookUp(key, open)) return false;
  if (open.systemKey == nullptr) return overlay_.setNumber(open.overlayKey, name, value);
  // Opened for reading; the write asks for the right to set a value alone.
  HKEY writable = openSystemKey(open.path, KEY_SET_VALUE);
  // Without the right to write, this fails while the caller's key stays open and readable.
  if (writable == nullptr) return false;
  const DWORD number = value;
  const bool written =
      ::RegSetValueExW(writable, wide(name).c_str(), 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&number), sizeof number) == ERROR_SUCCESS;
  ::RegCloseKey(writable);
  return written;
}

void Win32Registry::closeKey(RegistryKey key) {
  Open open;
  {
    std::lock_guard lock(mutex_);
    auto found = handles_.find(key);
    if (found == handles_.end()) return;
    // Taken out of the table under the lock, so of two calls with the same key only one finds it
    // and the handle is closed once. An unknown key is ignored.
    open = std::move(found->second);
    handles_.erase(found);
  }
  if (open.systemKey != nullptr) {
    ::RegCloseKey(static_cast<HKEY>(open.systemKey));
  } else {
    overlay_.closeKey(open.overlayKey);
  }
}

}  // namespace veltrana::platform

/*
 * Passes each overridden call on to FileRegistry and keeps the set of open keys and the number of
 * writes beside it. countMutex_ guards only these tallies and is not held during the base calls.
 */
#include "platform/testing/memory_registry.h"

namespace veltrana::platform {

std::size_t MemoryRegistry::openKeys() const {
  std::lock_guard lock(countMutex_);
  return open_.size();
}

std::size_t MemoryRegistry::writes() const {
  std::lock_guard lock(countMutex_);
  return writes_;
}

bool MemoryRegistry::openKey(std::u16string_view path, RegistryKey& key) {
  if (!FileRegistry::openKey(path, key)) return false;
  std::lock_guard lock(countMutex_);
  open_.insert(key);
  return true;
}

bool MemoryRegistry::setNumber(RegistryKey key, std::u16string_view name, std::uint32_t value) {
  {
    std::lock_guard lock(countMutex_);
    // Counted before the base class answers, so a write that fails counts too.
    ++writes_;
  }
  return FileRegistry::setNumber(key, name, value);
}

void MemoryRegistry::closeKey(RegistryKey key) {
  FileRegistry::closeKey(key);
  std::lock_guard lock(countMutex_);
  open_.erase(key);
}

}  // namespace veltrana::platform

#pragma once
// The open ports of a serial role by handle: our own numbers, never reused,
// so a stale handle fails cleanly instead of reaching a port opened since.
// Each entry is one of the kinds Open... (each with markClosed()). The lock
// guards the table only and is never held across I/O: a caller keeps the
// entry it found alive while it works, and a close lets a read in progress go.
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "platform/serial.h"

namespace veltrana::platform {

template <typename... Open>
class HandleTable {
 public:
  using Entry = std::variant<std::shared_ptr<Open>...>;

  HandleTable() = default;
  ~HandleTable() { closeAll(); }
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // kInvalidPort once the numbers have run out.
  PortHandle add(Entry entry) {
    std::lock_guard lock(mutex_);
    if (next_ == std::numeric_limits<PortHandle>::max()) return kInvalidPort;
    const PortHandle handle = next_++;
    entries_.emplace(handle, std::move(entry));
    return handle;
  }

  // The entry when it is open and of kind Kind, else null.
  template <typename Kind>
  std::shared_ptr<Kind> find(PortHandle handle) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(handle);
    if (found == entries_.end()) return nullptr;
    const auto* entry = std::get_if<std::shared_ptr<Kind>>(&found->second);
    return entry ? *entry : nullptr;
  }

  // False when the handle is not open. The last owner of the entry closes it.
  bool close(PortHandle handle) {
    Entry removed;
    {
      std::lock_guard lock(mutex_);
      auto found = entries_.find(handle);
      if (found == entries_.end()) return false;
      removed = std::move(found->second);
      entries_.erase(found);
    }
    std::visit([](const auto& open) { open->markClosed(); }, removed);
    return true;
  }

  void closeAll() {
    std::lock_guard lock(mutex_);
    for (auto& [handle, entry] : entries_) {
      std::visit([](const auto& open) { open->markClosed(); }, entry);
    }
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::map<PortHandle, Entry> entries_;
  PortHandle next_ = 1;
};

}  // namespace veltrana::platform

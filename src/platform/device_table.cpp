/*
 * Keeps a list of device names, one path to each, and takes a mutex for every lookup or change.
 */
#include "platform/device_table.h"

#include <algorithm>

namespace veltrana::platform {

void DeviceTable::add(std::u16string name, std::string path) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(devices_.begin(), devices_.end(),
                            [&](const Device& d) { return d.name == name; });
  if (found != devices_.end()) {
    found->path = std::move(path);
    return;
  }
  devices_.push_back({std::move(name), std::move(path)});
}

void DeviceTable::remove(std::u16string_view name, std::string_view path) {
  std::lock_guard lock(mutex_);
  // Both must match: if a name was added again with a new path, removing the old path leaves the
  // entry alone.
  std::erase_if(devices_, [&](const Device& d) { return d.name == name && d.path == path; });
}

std::optional<std::string> DeviceTable::resolve(std::u16string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& device : devices_) {
    // Returned as a copy, which stays valid after the lock is gone.
    if (device.name == name) return device.path;
  }
  return std::nullopt;
}

std::vector<DeviceTable::Device> DeviceTable::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

}  // namespace veltrana::platform

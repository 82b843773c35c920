#pragma once
// Device names ("COM5:") to device paths. The serial layer opens nothing else.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltrana::platform {

class DeviceTable {
 public:
  struct Device {
    std::u16string name;
    std::string path;
  };

  // A name added again takes the newer path.
  void add(std::u16string name, std::string path);
  // Drops the name while it still maps to path.
  void remove(std::u16string_view name, std::string_view path);
  std::optional<std::string> resolve(std::u16string_view name) const;
  std::vector<Device> devices() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Device> devices_;
};

}  // namespace veltrana::platform

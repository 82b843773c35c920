#pragma once
// Files and folders the program writes.
#include <cstdint>
#include <filesystem>
#include <span>

namespace veltrana::platform {

class Files {
 public:
  virtual ~Files() = default;
  // Opens path for reading and writing with no sharing, creating it if absent
  // and never truncating. If it is empty, writes prefix first. Then appends
  // data at its end and closes it. False when any step failed.
  virtual bool appendExclusive(const std::filesystem::path& path,
                               std::span<const std::uint8_t> prefixIfEmpty,
                               std::span<const std::uint8_t> data) = 0;
  // True when the folder exists or was made.
  virtual bool createDirectory(const std::filesystem::path& path) = 0;
  virtual bool isWritableDirectory(const std::filesystem::path& path) = 0;
};

}  // namespace veltrana::platform

#pragma once
#include <filesystem>
#include <string_view>

namespace veltrana::testing {

// A scratch folder under the system's temporary folder that goes away with
// the test.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "veltrana");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace veltrana::testing

/*
 * Makes a folder with a fresh name in the constructor and removes it with its contents in the
 * destructor. Failure to make one throws, so a constructed object has a folder of its own.
 */
#include "temp_folder.h"

#include <stdlib.h>

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace veltrana::testing {

#if defined(_WIN32)
// Windows has no mkdtemp; a folder that did not exist before is ours alone.
TempFolder::TempFolder(std::string_view prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / (std::string(prefix) + "-" + std::to_string(random() % 1000000000));
    std::error_code error;
    // False means the name is taken or the call failed; either way another name is tried, up to
    // 100 times.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder under " + base.string());
}
#else
TempFolder::TempFolder(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}
#endif

TempFolder::~TempFolder() {
  // The error-code overload reports a failed removal here instead of throwing from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace veltrana::testing

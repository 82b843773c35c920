#pragma once
// Tests that need a real component (gpsd, root, Wine's COM ports) run in CI,
// which installs and provides it, and fail there when it is missing; on a
// developer's machine they are skipped with the reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace veltrana::testing {

inline bool runningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) != "" && std::string_view(ci) != "false" &&
         std::string_view(ci) != "0";
}

}  // namespace veltrana::testing

// Use at the top of a test body (or a fixture's SetUp) when `why` says what is missing.
#define VELTRANA_NEEDS_REAL_COMPONENT(why)                   \
  do {                                                       \
    if (::veltrana::testing::runningInCi()) FAIL() << (why); \
    GTEST_SKIP() << (why) << " (skipped: CI is not set)";    \
  } while (false)

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/linux/system_linux.h"

namespace veltrana::platform {
namespace {

namespace fs = std::filesystem;

TEST(LinuxSystemTest, VersionDefaultsToFiveTwoAndCanBeSet) {
  LinuxSystem system;
  EXPECT_EQ(system.osVersion().major, 5u);
  EXPECT_EQ(system.osVersion().minor, 2u);
  system.setOsVersion({6, 0});
  EXPECT_EQ(system.osVersion().major, 6u);
  EXPECT_EQ(system.osVersion().minor, 0u);
}

TEST(LinuxSystemTest, ExecutablePathIsThisTestProgram) {
  LinuxSystem system;
  const fs::path path = system.executablePath();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

TEST(LinuxSystemTest, LocalTimeIsACalendarTime) {
  const LocalTime now = LinuxSystem{}.localTime();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.minute, 59);
  EXPECT_LE(now.second, 60);
}

}  // namespace
}  // namespace veltrana::platform

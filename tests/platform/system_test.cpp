/*
 * Checks the Linux system queries against facts the test can establish on its own: the running
 * program's file, plausible calendar ranges and chosen environment values. Every test builds its
 * own LinuxSystem, so a version set in one cannot reach another. The folder test changes the
 * process environment through ScopedVariable, which puts the earlier state back after each case.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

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
  // 60 is allowed because a calendar time can carry a leap second.
  EXPECT_LE(now.second, 60);
}

// Sets a variable (null unsets it) for the test's scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // Copied before set() runs, because setenv may invalidate the pointer that getenv returned.
    if (const char* before = std::getenv(name)) saved_ = before;
    set(value);
  }
  ~ScopedVariable() { set(saved_ ? saved_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const char* value) {
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(LinuxSystemTest, UserStateFolderFollowsXdgStateHomeElseHome) {
  struct Case {
    const char* name;
    const char* xdgStateHome;
    const char* home;
    fs::path expected;
  };
  // XDG_STATE_HOME counts only when absolute: "state" is ignored and HOME "/home/u" gives
  // "/home/u/.local/state/veltrana". An empty HOME is treated like an unset one and yields an
  // empty path.
  const Case cases[] = {
      {"absolute XDG_STATE_HOME", "/state", "/home/u", "/state/veltrana"},
      {"no XDG_STATE_HOME", nullptr, "/home/u", "/home/u/.local/state/veltrana"},
      {"relative XDG_STATE_HOME", "state", "/home/u", "/home/u/.local/state/veltrana"},
      {"empty HOME", nullptr, "", {}},
      {"neither", nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable state("XDG_STATE_HOME", c.xdgStateHome);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(LinuxSystem{}.userStateFolder(), c.expected);
  }
}

}  // namespace
}  // namespace veltrana::platform

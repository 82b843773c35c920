/*
 * Checks the Windows system and clock services against the running process and system. The system
 * tests compare their results with what Windows itself reports or with values set just before the
 * call. One of them rewrites the LOCALAPPDATA variable of the whole process and puts it back at
 * its end. The clock tests ask for sleeps of an hour, so the suite finishes promptly only if a
 * stop token really cuts a sleep short.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "platform/win32/clock_win32.h"
#include "platform/win32/system_win32.h"

namespace veltrana::platform {
namespace {

using namespace std::chrono_literals;

TEST(Win32SystemTest, ExecutablePathIsThisProgram) {
  Win32System system;
  const auto path = system.executablePath();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path.filename(), "win32_e2e_tests.exe");
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(Win32SystemTest, LocalTimeIsTheSystemsCalendar) {
  Win32System system;
  SYSTEMTIME before{};
  ::GetLocalTime(&before);
  const LocalTime now = system.localTime();
  EXPECT_EQ(now.year, before.wYear);
  // The finer fields are only held to their ranges, since the clock can advance between the two
  // readings.
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.hour, 23);
}

TEST(Win32SystemTest, VersionIsTheRunningOneUnlessSet) {
  Win32System system;
  const OsVersion running = system.osVersion();
  EXPECT_GE(running.major, 5u);  // every Windows this runs on
  system.setOsVersion({4, 20});
  EXPECT_EQ(system.osVersion().major, 4u);
  EXPECT_EQ(system.osVersion().minor, 20u);
}

TEST(Win32SystemTest, UserStateFolderIsUnderLocalAppData) {
  wchar_t before[MAX_PATH] = {};
  // The call returns 0 when the variable is missing, and the last line of the test then removes it
  // again instead of setting it to an empty text.
  const bool wasSet = ::GetEnvironmentVariableW(L"LOCALAPPDATA", before, MAX_PATH) != 0;
  Win32System system;

  ::SetEnvironmentVariableW(L"LOCALAPPDATA", L"D:\\Profiles\\u\\Local");
  EXPECT_EQ(system.userStateFolder(), std::filesystem::path(L"D:\\Profiles\\u\\Local\\Veltrana"));

  // Unset or relative, the system's own folder stands in.
  for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L"Local"}) {
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", value);
    const auto folder = system.userStateFolder();
    EXPECT_TRUE(folder.is_absolute()) << folder.string();
    EXPECT_EQ(folder.filename(), L"Veltrana");
  }
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", wasSet ? before : nullptr);
}

TEST(Win32ClockTest, SleepsUnlessStopped) {
  Win32Clock clock;
  EXPECT_TRUE(clock.sleepFor(0ms));
  EXPECT_TRUE(clock.sleepFor(5ms));
  std::stop_source stopped;
  stopped.request_stop();
  // The stop was requested before the sleep begins, so the token must be looked at on entry and
  // not only while waiting.
  EXPECT_FALSE(clock.sleepFor(1h, stopped.get_token()));
}

TEST(Win32ClockTest, AStopRequestEndsALongSleep) {
  Win32Clock clock;
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  EXPECT_FALSE(clock.sleepFor(1h, stop.get_token()));  // would hang the suite otherwise
  stopper.join();
}

}  // namespace
}  // namespace veltrana::platform

/*
 * Runs small shell scripts through startChildProcess and checks what firstLine gives back within
 * its limit, and how soon stop ends the program. Scripts that must outlive their output end in a
 * 30 s sleep, so a call that waited for the exit would break the time bounds.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace veltrana::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcessTest, FirstLineOfWhatTheProgramSays) {
  struct Case {
    const char* name;
    const char* script;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"one line", "echo /dev/pts/7; exec sleep 30", "/dev/pts/7"},
      {"line in pieces", "printf /dev/; sleep 0.2; printf 'pts/8\\r\\nmore\\n'; exec sleep 30",
       "/dev/pts/8"},
      {"ends silently", "exit 0", std::nullopt},
      {"says nothing in time", "exec sleep 30", std::nullopt},
      // Much more output than a pipe holds: it must not block the program.
      {"chatty", "echo first; yes | head -c 1000000; exec sleep 30", "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto child = startChildProcess("/bin/sh", {"-c", c.script}, error);
    ASSERT_TRUE(child) << error;
    const auto start = std::chrono::steady_clock::now();
    // The 500 ms cover the 0.2 s pause of the line in pieces. An early exit and a timeout both
    // give nullopt.
    EXPECT_EQ(child->firstLine(500ms), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    child->stop();
  }
}

TEST(ChildProcessTest, MissingProgramGivesNoLine) {
  std::string error;
  auto child = startChildProcess("/nonexistent/nmea-sim", {}, error);
  // A failed start may show as no child and an error text, or as a child without a line.
  if (child)
    EXPECT_EQ(child->firstLine(2s), std::nullopt);
  else
    EXPECT_NE(error, "");
}

TEST(ChildProcessTest, StopEndsAProgramThatIgnoresTheRequest) {
  std::string error;
  // An ignored signal stays ignored across exec, so the sleep ignores TERM too. Waiting for
  // "ready" makes sure the trap is set before stop is called.
  auto child =
      startChildProcess("/bin/sh", {"-c", "trap '' TERM; echo ready; exec sleep 30"}, error);
  ASSERT_TRUE(child) << error;
  ASSERT_EQ(child->firstLine(2s), "ready");
  const auto start = std::chrono::steady_clock::now();
  child->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace veltrana::platform

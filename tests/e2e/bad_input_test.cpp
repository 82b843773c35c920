// Files that cannot be read and values out of range end in a message and a
// clean exit, never in an abort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "temp_folder.h"

namespace veltrana {
namespace {

using namespace std::chrono_literals;
using testing::Child;

TEST(BadInputTest, EachEndsWithItsStatusAndAMessage) {
  veltrana::testing::TempFolder scratch{"veltrana-bad-input"};
  const std::string folder = scratch.path().string();
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{VELTRANA_PATH, "--headless", "--seconds", "1", "--registry", "/proc/self/mem"},
       0,
       "veltrana: /proc/self/mem: cannot read: Input/output error"},
      {{VELTRANA_PATH, "--headless", "--seconds", "1", "--registry", folder},
       0,
       "veltrana: " + folder + ": cannot read: a folder, not a file"},
      {{VELTRANA_PATH, "--device", "COM30:=/dev/null"}, 2, "cannot use the name COM30:"},
      {{VELTRANA_PATH, "--seconds", "31622401"}, 2, "from 1 to 31622400"},
      {{NMEA_SIM_PATH, folder},
       1,
       "nmea-sim: cannot read the track " + folder + ": Is a directory"},
      {{NMEA_SIM_PATH, "/proc/self/mem"}, 1, "/proc/self/mem: Input/output error"},
      {{NMEA_READ_PATH, "/dev/null", "--seconds", "1e300"}, 2, "bad value for --seconds: 1e300"},
      {{NMEA_READ_PATH, "/dev/null", "--seconds", "31622401"}, 2, "(0 to 31622400)"},
      // The largest value is taken: the run gets as far as the device.
      {{NMEA_READ_PATH, "/nonexistent", "--seconds", "31622400"}, 1, "cannot open /nonexistent"},
  };
  // All at once: the viewer's runs take a second each.
  std::vector<std::unique_ptr<Child>> children;
  for (const Case& c : cases) {
    children.push_back(std::make_unique<Child>(c.argv, Child::Output::WithStderr));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].argv[0] + " " + cases[i].argv[1]);
    ASSERT_TRUE(children[i]->started());
    std::string output;
    for (const auto& line : children[i]->readAllLines(10s)) output += line + "\n";
    EXPECT_EQ(children[i]->wait(10s), cases[i].status) << output;
    EXPECT_NE(output.find(cases[i].message), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace veltrana

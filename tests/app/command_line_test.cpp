/*
 * Feeds argument lists to parseCommandLine and checks the options or the error text that come
 * back, then checks usageText for both systems. The parser returns options and error in one
 * result, so a line counts as understood when the error is empty, and a rejected one is recognised
 * by a fragment of its message.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(ViewerCommandLineTest, UnderstoodLines) {
  // Values come both as the next argument and after an equals sign, and --device appears twice to
  // show that repeats add up in order instead of replacing one another.
  const auto parsed =
      parseCommandLine({"--headless", "--connect", "--seconds", "12", "--registry", "reg.txt",
                        "--device", "COM7:=/dev/pts/3", "--device=GPS1:=/dev/ttyUSB0", "--snapshot",
                        "out.png", "--scale=3", "--tap", "60,305", "--timestamps", "--verbose",
                        "--lock-dir", "/tmp/locks", "--sys-root=/tmp/sys"});
  ASSERT_EQ(parsed.error, "");
  const CommandLine& line = parsed.options;
  EXPECT_TRUE(line.headless);
  EXPECT_TRUE(line.connect);
  EXPECT_TRUE(line.timestamps);
  EXPECT_EQ(line.seconds, 12);
  EXPECT_EQ(line.registryFile, std::filesystem::path("reg.txt"));
  ASSERT_EQ(line.devices.size(), 2u);
  // The name keeps its colon and ends at the equals sign: "COM7:=/dev/pts/3" splits into "COM7:"
  // and "/dev/pts/3".
  EXPECT_EQ(line.devices[0], std::make_pair(std::string("COM7:"), std::string("/dev/pts/3")));
  EXPECT_EQ(line.devices[1], std::make_pair(std::string("GPS1:"), std::string("/dev/ttyUSB0")));
  EXPECT_EQ(line.snapshot, std::filesystem::path("out.png"));
  EXPECT_EQ(line.scale, 3);
  ASSERT_EQ(line.taps.size(), 1u);
  EXPECT_EQ(line.taps[0], std::make_pair(60, 305));
  EXPECT_TRUE(line.verbose);
  EXPECT_EQ(line.lockDir, std::filesystem::path("/tmp/locks"));
  EXPECT_EQ(line.sysRoot, std::filesystem::path("/tmp/sys"));
  // This is the largest value accepted; one more is among the rejected lines below.
  EXPECT_EQ(parseCommandLine({"--seconds", "31622400"}).options.seconds, 31622400);
  // No --scale: the window works out the largest that fits.
  EXPECT_EQ(line.fullScreen, false);
  EXPECT_EQ(parseCommandLine({}).options.scale, 0);
  EXPECT_TRUE(parseCommandLine({"--fullscreen"}).options.fullScreen);
}

TEST(ViewerCommandLineTest, GpsdIsAskedWhereTold) {
  // Without the option gpsd is unset, which differs from being told "off": that word is handed on
  // as it was typed.
  EXPECT_FALSE(parseCommandLine({"--headless"}).options.gpsd);
  EXPECT_EQ(parseCommandLine({"--gpsd", "gps.lan:3000"}).options.gpsd, "gps.lan:3000");
  EXPECT_EQ(parseCommandLine({"--gpsd=off"}).options.gpsd, "off");
}

// Each system's help names its own paths and options, and none of the other's.
TEST(ViewerCommandLineTest, HelpFitsTheSystem) {
  struct Case {
    HelpSystem system;
    std::vector<std::string> mentions;
    // These are searched as plain substrings, so a short piece such as "/dev/" rules out every
    // path that contains it.
    std::vector<std::string> never;
  };
  const Case cases[] = {
      {HelpSystem::Linux,
       {"--gpsd HOST[:PORT]", "--lock-dir", "--sys-root", "/run/lock", "$XDG_STATE_HOME",
        "LogFile beside the program", "/dev/ttyUSB0", "SIGTERM"},
       {"%LOCALAPPDATA%", "Ctrl+Break", "\\.\\COM"}},
      {HelpSystem::Windows,
       {"--gpsd HOST[:PORT]", "no gpsd is asked", "%LOCALAPPDATA%\\Veltrana\\LogFile",
        "beside veltrana.exe", "\\.\\COM12", "Ctrl+Break"},
       {"--lock-dir", "--sys-root", "/run/lock", "XDG", "/dev/", "/usr/", "SIGTERM"}},
  };
  for (const Case& c : cases) {
    const std::string help = usageText(c.system);
    for (const auto& text : c.mentions) EXPECT_NE(help.find(text), std::string::npos) << text;
    for (const auto& text : c.never) EXPECT_EQ(help.find(text), std::string::npos) << text;
    // Both list the keys, Return among the ones that do not close.
    for (const char* key :
         {"Escape, Ctrl+Q", "Return does not", "Left, Right", "Space, C", "F11"}) {
      EXPECT_NE(help.find(key), std::string::npos) << key;
    }
  }
}

TEST(ViewerCommandLineTest, RejectedLinesSayWhy) {
  struct Case {
    std::vector<std::string> arguments;
    // A fragment that the error must contain: the offending argument or the rule it breaks, so the
    // rest of the wording may change freely.
    std::string mentions;
  };
  // The numbers sit just outside the limits or carry trailing text, as "5s" does. An explicit
  // --scale 0 is refused although 0 is what the options hold when no scale was given, so the two
  // cannot be confused.
  const Case cases[] = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"connect"}, "connect"},
      {{"--seconds"}, "needs a value"},
      {{"--seconds", "0"}, "--seconds"},
      {{"--seconds", "-4"}, "--seconds"},
      {{"--seconds", "5s"}, "--seconds"},
      {{"--seconds", "31622401"}, "from 1 to 31622400"},
      {{"--scale", "0"}, "--scale"},
      {{"--scale", "9"}, "--scale"},
      {{"--device", "COM7:"}, "NAME=PATH"},
      {{"--device", "=/dev/pts/1"}, "NAME=PATH"},
      {{"--device", "COM7:="}, "NAME=PATH"},
      {{"--device", "COM30:=/dev/pts/1"}, "cannot use the name COM30:"},
      {{"--tap", "12"}, "X,Y"},
      {{"--tap", "a,b"}, "X,Y"},
      {{"--help=yes"}, "takes no value"},
      {{"--verbose=1"}, "takes no value"},
      {{"--lock-dir"}, "needs a value"},
      {{"--demo", "--connect"}, "together"},
  };
  for (const Case& c : cases) {
    const auto parsed = parseCommandLine(c.arguments);
    EXPECT_NE(parsed.error.find(c.mentions), std::string::npos)
        << c.arguments.front() << ": " << parsed.error;
  }
}

}  // namespace
}  // namespace veltrana

// Real COM ports under Wine: windows.sh maps one to a pseudo-terminal that
// nmea-sim feeds and one to a pseudo-terminal nobody writes to.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <thread>

#include "interrupted_read.h"
#include "platform/win32/serial_win32.h"
#include "real_component.h"

namespace veltrana::platform {
namespace {

using namespace std::chrono_literals;

constexpr Timeouts kProbeTimeouts{.readTotalConstant = 200};

class Win32SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fed_ = portFromEnvironment("VELTRANA_TEST_FED_PORT");
    silent_ = portFromEnvironment("VELTRANA_TEST_SILENT_PORT");
    if (fed_.empty() || silent_.empty()) {
      VELTRANA_NEEDS_REAL_COMPONENT("no COM ports mapped (run through tools/dev/windows.sh)");
    }
    devices_.add(u"COM5:", "\\\\.\\" + fed_);
    devices_.add(u"COM6:", "\\\\.\\" + silent_);
    devices_.add(u"NUL:", "\\\\.\\NUL");
  }

  static std::string portFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    return value == nullptr ? std::string() : value;
  }

  std::string fed_;
  std::string silent_;
  DeviceTable devices_;
  Win32SerialPorts serial_{devices_};
};

TEST_F(Win32SerialTest, ReadsTheReceiverAtTheRateItWasSet) {
  const PortHandle port = serial_.open(u"COM5:", kShareExclusive, 0);
  ASSERT_NE(port, kInvalidPort);
  ASSERT_TRUE(serial_.setLineSettings(port, eightNoneOne(4800)));
  LineSettings settings;
  ASSERT_TRUE(serial_.getLineSettings(port, settings));
  EXPECT_EQ(settings.baudRate, 4800u);
  EXPECT_EQ(settings.byteSize, 8);
  ASSERT_TRUE(serial_.setTimeouts(port, {.readTotalConstant = 3000}));
  ASSERT_TRUE(serial_.purge(port, kPurgeAll));
  std::string text;
  for (int reads = 0; reads < 20 && text.find("$GP") == std::string::npos; ++reads) {
    std::array<std::uint8_t, 60> buffer{};
    std::size_t got = 0;
    ASSERT_TRUE(serial_.read(port, buffer, got));
    text.append(buffer.begin(), buffer.begin() + got);
  }
  EXPECT_NE(text.find("$GP"), std::string::npos) << text;
  EXPECT_TRUE(serial_.close(port));
  EXPECT_FALSE(serial_.close(port));  // stale
}

TEST_F(Win32SerialTest, OnlyCommunicationsDevicesOpen) {
  EXPECT_EQ(serial_.open(u"COM99:", kShareExclusive, 0), kInvalidPort);  // not in the table
  EXPECT_EQ(serial_.open(u"NUL:", kShareExclusive, 0), kInvalidPort);    // no line to set
  EXPECT_EQ(serial_.open(u"COM5:", 7, 0), kInvalidPort);
}

TEST_F(Win32SerialTest, SilenceEndsAReadWithNothingWhenTheTimeOutsSaySo) {
  const PortHandle port = serial_.open(u"COM6:", kShareExclusive, 0);
  ASSERT_NE(port, kInvalidPort);
  ASSERT_TRUE(serial_.purge(port, kPurgeRxClear));  // what the receiver said before it fell silent
  // The port's own total limit, then ours where the port sets none.
  const Timeouts cases[] = {kProbeTimeouts, {}, {.readInterval = 50}};
  for (const Timeouts& timeouts : cases) {
    SCOPED_TRACE(timeouts.readInterval + timeouts.readTotalConstant);
    ASSERT_TRUE(serial_.setTimeouts(port, timeouts));
    std::array<std::uint8_t, 60> buffer{};
    std::size_t got = 99;
    EXPECT_TRUE(serial_.read(port, buffer, got));
    EXPECT_EQ(got, 0u);
  }
  serial_.close(port);
}

// A reader blocked on a silent port lets go at once on stop, close or purge.
TEST_F(Win32SerialTest, ABlockedReadEndsOnStopCloseOrPurge) {
  using testing::Interruption;
  for (Interruption way :
       {Interruption::StopRequest, Interruption::CloseHandle, Interruption::RxAbort}) {
    const PortHandle port = serial_.open(u"COM6:", kShareExclusive, 0);
    ASSERT_NE(port, kInvalidPort);
    ASSERT_TRUE(serial_.setTimeouts(port, {.readTotalConstant = 600000}));  // ten minutes
    // A read that ignored the request would hang the suite here.
    const auto read = testing::interruptRead(serial_, port, way, [] {});
    EXPECT_FALSE(read.result) << static_cast<int>(way);
    serial_.close(port);
  }
}

}  // namespace
}  // namespace veltrana::platform

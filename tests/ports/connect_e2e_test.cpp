// Connecting through real pseudo-terminals with the Linux platform. These
// runs wait for the real time-outs, so they use few ports and a version that
// leaves out the fixed-name scan.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "child.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/serial_linux.h"
#include "ports/connection.h"
#include "pty_kit.h"
#include "receiver/checksum.h"
#include "receiver/receiver_context.h"

namespace veltrana::testing {
namespace {

class ConnectEndToEnd : public ::testing::Test {
 protected:
  ConnectEndToEnd() {
    registryFile_ = std::filesystem::temp_directory_path() /
                    ("veltrana-ports-e2e-" + std::to_string(::getpid()) + ".reg");
    std::ofstream(registryFile_) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\Software\\Veltrana]\r\n"
                                    "\"OsVersionMajor\"=dword:00000006\r\n"
                                    "\"OsVersionMinor\"=dword:00000000\r\n"
                                    "\r\n"
                                    "[HKEY_LOCAL_MACHINE\\Drivers\\Active\\50]\r\n"
                                    "\"Name\"=\"COM5:\"\r\n"
                                    "\"Key\"=\"Drivers\\\\USB\\\\ClientDrivers\\\\Serial\"\r\n";
  }
  ~ConnectEndToEnd() override { std::filesystem::remove(registryFile_); }

  platform::PlatformOptions options(
      std::vector<std::pair<std::u16string, std::string>> devices) const {
    platform::PlatformOptions o;
    o.registryFile = registryFile_;
    o.extraDevices = std::move(devices);
    o.scanHost = false;  // never touch the machine's own serial ports
    return o;
  }

  std::filesystem::path registryFile_;
};

TEST_F(ConnectEndToEnd, FindsTheReceiverAmongASilentAndANoisyPort) {
  Pty silent;
  NoisyPty noisy;
  SimulatedReceiver receiver(VELTRANA_NMEA_SIM, 4800);
  ASSERT_FALSE(receiver.path().empty()) << "nmea-sim did not start";
  platform::LinuxPlatform host(
      options({{u"COM5:", silent.path()}, {u"COM6:", noisy.path()}, {u"COM7:", receiver.path()}}));
  ReceiverContext context(host.services());

  connectReceiver(context);

  EXPECT_EQ(context.portName(), u"COM7:");
  EXPECT_EQ(context.baudRate.load(), 4800);
  ASSERT_TRUE(context.readerRunning());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (context.linkStatus != kLinkReceiving && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(context.linkStatus.load(), kLinkReceiving) << "no valid sentence read after connecting";
}

// The program itself: a name the enumeration would never list, tried first.
TEST_F(ConnectEndToEnd, TheViewerConnectsToANamedDeviceFirst) {
  SimulatedReceiver receiver(VELTRANA_NMEA_SIM, 4800);
  ASSERT_FALSE(receiver.path().empty()) << "nmea-sim did not start";
  const std::string device = "GPS1:=" + receiver.path();
  testing::Child viewer({VELTRANA_PROGRAM, "--headless", "--connect", "--seconds", "8",
                         "--registry", registryFile_.string(), "--gpsd", "off", "--device",
                         device});
  const auto output = viewer.readAllLines(std::chrono::seconds(20));
  EXPECT_EQ(viewer.wait(std::chrono::seconds(5)), 0);
  ASSERT_FALSE(output.empty());
  EXPECT_TRUE(output.back().starts_with("port=GPS1: baud=4800 link=1 ")) << output.back();
}

std::string sentenceLine(std::string_view body) { return withChecksum(body) + "\r\n"; }

// A short GSA, then a long GGA and RMC: the 60 bytes after the first 60 of the
// stream lie inside the GGA and hold no sentence start.
std::string multiplexerTrack() {
  std::string track;
  for (int second = 10; second < 40; ++second) {
    const std::string time = "0930" + std::to_string(second) + ".00";
    track += sentenceLine("GPGSA,A,3,02,05,07,09,13,,,,,,,1.6,0.9,1.3");
    track += sentenceLine("GPGGA," + time + ",5205.4426,N,00507.3008,E,1,08,0.9,4.0,M,47.2,M,,");
    track += sentenceLine("GPRMC," + time + ",A,5205.4426,N,00507.3008,E,0.0,68.0,140526,2.1,E,A");
  }
  return track;
}

// The multiplexer streams from the moment it is opened, and its port is
// tested twice in a row, the second time wherever the first test stopped.
TEST_F(ConnectEndToEnd, AMultiplexerThatStreamsFromTheStartIsKeptEnabled) {
  std::ofstream(registryFile_, std::ios::app)
      << "\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\GPS Intermediate Driver]\r\n"
         "\"IsEnabled\"=dword:00000001\r\n"
         "\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\GPS Intermediate "
         "Driver\\Multiplexer]\r\n"
         "\"DriverInterface\"=\"GPD0:\"\r\n";
  const std::string track = multiplexerTrack();
  const auto gsaEnd = track.find("\r\n") + 2;
  const auto ggaEnd = track.find("\r\n", gsaEnd) + 2;
  ASSERT_LT(gsaEnd + 2, 60u);
  ASSERT_GE(ggaEnd, 118u);
  const auto trackFile = registryFile_.string() + ".nmea";
  std::ofstream(trackFile, std::ios::binary) << track;
  // The multiplexer is used at the rate its port has: a new terminal's 38400.
  SimulatedReceiver multiplexer(VELTRANA_NMEA_SIM, 38400, trackFile);
  ASSERT_FALSE(multiplexer.path().empty()) << "nmea-sim did not start";
  platform::LinuxPlatform host(options({{u"GPD0:", multiplexer.path()}}));
  ReceiverContext context(host.services());

  connectReceiver(context);

  EXPECT_EQ(context.portName(), u"GPD0:");
  EXPECT_EQ(context.baudRate.load(), kSentinelBaudRate);
  EXPECT_TRUE(context.readerRunning());
  std::ifstream saved(registryFile_, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(saved), {}};
  EXPECT_NE(text.find("\"IsEnabled\"=dword:00000001"), std::string::npos)
      << "the multiplexer was switched off";
  std::filesystem::remove(trackFile);
}

// COM5: has a USB driver key, so a failed connect leaves it open; the next
// connect must release it before trying it again.
TEST_F(ConnectEndToEnd, FailedConnectsDoNotAccumulateDescriptors) {
  Pty silent;
  NoisyPty noisy;
  auto before = openDescriptorCount();
  {
    platform::LinuxPlatform host(options({{u"COM5:", silent.path()}, {u"COM6:", noisy.path()}}));
    ReceiverContext context(host.services());
    connectReceiver(context);
    auto afterFirst = openDescriptorCount();
    ASSERT_GT(afterFirst, before) << "the USB port stays open after a miss";
    for (int run = 2; run <= 3; ++run) {
      connectReceiver(context);
      EXPECT_EQ(context.portName(), kSentinelPortName);
      EXPECT_EQ(openDescriptorCount(), afterFirst) << "after connect " << run;
    }
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

// Every failed probe set rates; a port the search lets go of has its own
// settings again, at once, or (USB, kept open) when the search is over.
TEST_F(ConnectEndToEnd, PortsTheSearchLetsGoOfGetTheirSettingsBack) {
  Pty usb;  // COM5: has a USB driver key
  NoisyPty noisy;
  const auto usbRate = platform::tty::lineRate(usb.master());
  const auto noisyRate = platform::tty::lineRate(noisy.master());
  {
    platform::LinuxPlatform host(options({{u"COM5:", usb.path()}, {u"COM6:", noisy.path()}}));
    ReceiverContext context(host.services());
    connectReceiver(context);
    ASSERT_EQ(context.portName(), kSentinelPortName);
    EXPECT_EQ(platform::tty::lineRate(noisy.master()), noisyRate);
  }
  EXPECT_EQ(platform::tty::lineRate(usb.master()), usbRate);
}

}  // namespace
}  // namespace veltrana::testing

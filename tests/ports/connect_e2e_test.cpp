// Connecting through real pseudo-terminals with the Linux platform. These
// runs wait for the real time-outs, so they use few ports and a version that
// leaves out the fixed-name scan.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/linux_platform.h"
#include "ports/connection.h"
#include "pty_kit.h"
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
  SilentPty silent;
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
  while (context.linkStatus != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(context.linkStatus.load(), 1) << "no valid sentence read after connecting";
}

// COM5: has a USB driver key, so a failed connect leaves it open; the next
// connect must release it before trying it again.
TEST_F(ConnectEndToEnd, FailedConnectsDoNotAccumulateDescriptors) {
  SilentPty silent;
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

}  // namespace
}  // namespace veltrana::testing

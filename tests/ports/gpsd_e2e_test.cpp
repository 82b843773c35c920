// Connecting through a real gpsd that serves the simulated receiver: gpsd
// keeps the receiver's tty, we watch its stream, and its other clients lose
// nothing while we do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "file_contents.h"
#include "gpsd_kit.h"
#include "platform/diagnostics.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/serial_linux.h"
#include "ports/connection.h"
#include "ports/registry_reading.h"
#include "pty_kit.h"
#include "receiver/receiver_context.h"

namespace veltrana::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// gpsd leaves a pseudo-terminal at the rate it was made with, so the
// simulator speaks at that rate and gpsd needs to change nothing.
constexpr std::uint32_t kPtyRate = 38400;
constexpr std::u16string_view kIntermediateDriverKey =
    u"System\\CurrentControlSet\\GPS Intermediate Driver";

const std::string kVersionSix =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Veltrana]\r\n"
    "\"OsVersionMajor\"=dword:00000006\r\n";

const std::string kFileEnablesTheDriver =
    "\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\GPS Intermediate Driver]\r\n"
    "\"IsEnabled\"=dword:00000001\r\n"
    "\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\GPS Intermediate Driver\\Multiplexer]\r\n"
    "\"DriverInterface\"=\"GPD0:\"\r\n";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    result.push_back(text.substr(start, end - start));
  }
  return result;
}

std::optional<std::uint32_t> isEnabled(platform::Registry& registry) {
  platform::RegistryKey key = platform::kNoKey;
  if (!registry.openKey(kIntermediateDriverKey, key)) return std::nullopt;
  auto value = ports::readNumber(registry, key, u"IsEnabled", 4);
  registry.closeKey(key);
  return value;
}

// The rate of a pseudo-terminal, read without changing anything on it.
std::optional<std::uint32_t> ptyRate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto rate = platform::tty::lineRate(fd);
  ::close(fd);
  return rate;
}

bool waitForPosition(const ReceiverContext& context, std::chrono::seconds within) {
  const auto giveUp = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < giveUp) {
    if (context.linkStatus == kLinkReceiving && context.position().latitude != 0.0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class GpsdEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { VELTRANA_REQUIRE_GPSD(); }

  fs::path writeRegistry(const std::string& text) {
    const fs::path file = scratch_.path() / "registry.reg";
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  platform::PlatformOptions options(const std::string& gpsd, const fs::path& registry) {
    platform::PlatformOptions o;
    o.registryFile = registry;
    o.scanHost = false;  // never the machine's own ports
    o.gpsd = gpsd;
    return o;
  }

  // The simulated receiver at one epoch a second, behind a gpsd that relays it.
  void serveReceiver(std::vector<std::string> simArguments = {}, std::uint16_t port = 0) {
    simArguments.insert(simArguments.begin(), {"--rate", "1"});
    receiver_ = std::make_unique<SimulatedReceiver>(VELTRANA_NMEA_SIM, kPtyRate, "", simArguments);
    ASSERT_FALSE(receiver_->path().empty()) << "nmea-sim did not start";
    gpsd_ = std::make_unique<RealGpsd>(receiver_->path(), port);
    ASSERT_TRUE(gpsd_->running());
    ASSERT_TRUE(gpsd_->relaysSentences(10s)) << "gpsd relays nothing";
  }

  TempFolder scratch_{"veltrana-gpsd-e2e"};
  std::unique_ptr<SimulatedReceiver> receiver_;
  std::unique_ptr<RealGpsd> gpsd_;
};

// The receiver sends one epoch a second, as most do, with gpsd's reports
// ahead of its first sentence; every connect must pass the 60-byte test.
TEST_F(GpsdEndToEnd, EveryConnectGoesThroughGpsdAndItsOtherClientsMissNothing) {
  const fs::path record = scratch_.path() / "sent.nmea";
  ASSERT_NO_FATAL_FAILURE(serveReceiver({"--record", record.string()}));
  GpsPipe beside(*gpsd_);
  std::vector<std::string> piped;
  auto pipeUntil = [&](const std::function<bool(const std::string&)>& wanted) {
    while (auto line = beside.nextLine(5s)) {
      piped.push_back(*line);
      if (wanted(*line)) return true;
    }
    return false;
  };
  auto gga = [](const std::string& line) { return line.starts_with("$GPGGA"); };
  ASSERT_TRUE(pipeUntil(gga)) << "gpspipe got no sentence";

  platform::LinuxPlatform host(options(gpsd_->endpoint(), writeRegistry(kVersionSix)));
  {
    ReceiverContext context(host.services());
    for (int connect = 1; connect <= 4; ++connect) {
      SCOPED_TRACE(connect);
      host.refreshGpsd();
      connectReceiver(context);
      EXPECT_EQ(context.portName(), u"GPD0:");
      EXPECT_EQ(context.baudRate.load(), kSentinelBaudRate);
      ASSERT_TRUE(context.readerRunning());
      ASSERT_TRUE(waitForPosition(context, 10s));
      // The start of the sample drive.
      EXPECT_NEAR(context.position().latitude, 52.0907, 0.01);
      EXPECT_NEAR(context.position().longitude, 5.1217, 0.01);
      EXPECT_EQ(isEnabled(host.registry()), 1u);
    }
  }
  EXPECT_EQ(ptyRate(receiver_->path()), kPtyRate);
  // Two epochs more, then everything gpspipe got up to the latest position.
  std::this_thread::sleep_for(2500ms);
  const auto sentByNow = lines(fileContents(record));
  const auto lastGga = std::find_if(sentByNow.rbegin(), sentByNow.rend(), gga);
  ASSERT_NE(lastGga, sentByNow.rend());
  ASSERT_TRUE(pipeUntil([&](const std::string& line) { return line == *lastGga; }));
  beside.stop();
  receiver_.reset();

  std::vector<std::string> relayed;
  std::copy_if(piped.begin(), piped.end(), std::back_inserter(relayed),
               [](const std::string& line) { return line.starts_with('$'); });
  const auto sent = lines(fileContents(record));
  const auto from = std::find_if(relayed.begin(), relayed.end(),
                                 [](const std::string& l) { return l.starts_with("$GPGGA"); });
  ASSERT_NE(from, relayed.end());
  const auto at = std::find(sent.begin(), sent.end(), *from);
  ASSERT_NE(at, sent.end());
  const std::vector<std::string> expected(
      at, at + std::min<std::ptrdiff_t>(sent.end() - at, relayed.end() - from));
  EXPECT_GE(expected.size(), 20u) << "too short a stretch to compare";
  EXPECT_EQ(std::vector<std::string>(from, relayed.end()), expected)
      << "gpspipe missed sentences the simulator sent";
}

// gpsd runs but has no receiver: the multiplexer gives no NMEA, "IsEnabled"
// = 0 goes to the memory of this run (or to the file when the file set the
// keys), and the search goes on to the ports.
TEST_F(GpsdEndToEnd, GpsdWithoutAReceiverSendsTheSearchOnToThePorts) {
  SimulatedReceiver receiver(VELTRANA_NMEA_SIM, kPtyRate);
  ASSERT_FALSE(receiver.path().empty()) << "nmea-sim did not start";
  RealGpsd idle;
  ASSERT_TRUE(idle.running());
  const struct {
    const char* name;
    std::string fileText;
    bool fileGetsTheWrite;
  } cases[] = {
      {"keys set here", kVersionSix, false},
      {"keys set by the file", kVersionSix + kFileEnablesTheDriver, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = writeRegistry(c.fileText);
    auto o = options(idle.endpoint(), file);
    o.extraDevices.emplace_back(u"COM7:", receiver.path());
    platform::LinuxPlatform host(o);
    ReceiverContext context(host.services());
    host.refreshGpsd();
    connectReceiver(context);
    EXPECT_EQ(context.portName(), u"COM7:");
    EXPECT_EQ(context.baudRate.load(), static_cast<std::int32_t>(kPtyRate));
    EXPECT_EQ(isEnabled(host.registry()), 0u);
    const std::string saved = fileContents(file);
    if (c.fileGetsTheWrite) {
      EXPECT_NE(saved.find("\"IsEnabled\"=dword:00000000"), std::string::npos) << saved;
    } else {
      EXPECT_EQ(saved, c.fileText);
    }
  }
}

TEST_F(GpsdEndToEnd, GpsdOffIsNeverAsked) {
  ASSERT_NO_FATAL_FAILURE(serveReceiver());
  auto o = options("off", writeRegistry(kVersionSix));
  platform::LinuxPlatform host(o);
  ReceiverContext context(host.services());
  host.refreshGpsd();
  connectReceiver(context);
  EXPECT_EQ(context.portName(), kSentinelPortName);
  EXPECT_FALSE(isEnabled(host.registry()));
  EXPECT_FALSE(host.devices().resolve(u"GPD0:"));
}

// gpsd is asked again at every connect: one started after the viewer is found
// at the next tap, one that went away is no longer tried. Why it is not
// tried is told once each time it stops answering.
TEST_F(GpsdEndToEnd, GpsdComingAndGoingBetweenConnects) {
  std::mutex toldMutex;
  std::vector<std::string> told;
  const platform::ScopedDiagnosticSink sink([&](std::string_view line) {
    std::lock_guard lock(toldMutex);
    if (line.find("refused the connection") != std::string_view::npos) told.emplace_back(line);
  });
  const auto refusals = [&] {
    std::lock_guard lock(toldMutex);
    return told.size();
  };
  const std::uint16_t port = freeLoopbackPort();
  platform::LinuxPlatform host(
      options("127.0.0.1:" + std::to_string(port), writeRegistry(kVersionSix)));
  ReceiverContext context(host.services());
  host.refreshGpsd();
  connectReceiver(context);
  EXPECT_EQ(context.portName(), kSentinelPortName);
  EXPECT_FALSE(isEnabled(host.registry()));
  host.refreshGpsd();
  EXPECT_EQ(refusals(), 1u);

  ASSERT_NO_FATAL_FAILURE(serveReceiver({}, port));
  host.refreshGpsd();
  connectReceiver(context);
  EXPECT_EQ(context.portName(), u"GPD0:");
  EXPECT_TRUE(waitForPosition(context, 10s));

  gpsd_->stop();
  host.refreshGpsd();
  connectReceiver(context);
  EXPECT_EQ(context.portName(), kSentinelPortName);
  EXPECT_EQ(isEnabled(host.registry()), 0u);
  ASSERT_EQ(refusals(), 2u);
  EXPECT_EQ(told.back(), "veltrana: gpsd at 127.0.0.1:" + std::to_string(port) +
                             " refused the connection (no gpsd listens there; a gpsd serving "
                             "other machines must be started with -G); the search goes on "
                             "without it");
}

// The program itself: --gpsd reaches the search, and the pages name the
// multiplexer's port; the port listing shows it too.
TEST_F(GpsdEndToEnd, TheViewerConnectsThroughGpsd) {
  ASSERT_NO_FATAL_FAILURE(serveReceiver());
  const fs::path registry = writeRegistry(kVersionSix);
  testing::Child viewer({VELTRANA_PROGRAM, "--headless", "--connect", "--seconds", "6",
                         "--registry", registry.string(), "--gpsd", gpsd_->endpoint()});
  const auto output = viewer.readAllLines(15s);
  EXPECT_EQ(viewer.wait(5s), 0);
  ASSERT_FALSE(output.empty());
  EXPECT_TRUE(output.back().starts_with("port=GPD0: baud=5600 link=1 status=1 lat=52.09"))
      << output.back();

  testing::Child listing({VELTRANA_PROGRAM, "--list-ports", "--registry", registry.string(),
                          "--gpsd", gpsd_->endpoint()});
  const auto listed = listing.readAllLines(5s);
  EXPECT_EQ(listing.wait(5s), 0);
  const auto row = std::find(listed.begin(), listed.end(), "GPD0:  gpsd://" + gpsd_->endpoint());
  ASSERT_NE(row, listed.end());
  EXPECT_NE(std::find(row, listed.end(), "    opens now    yes"), listed.end());
}

}  // namespace
}  // namespace veltrana::testing

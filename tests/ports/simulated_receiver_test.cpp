// The receiver inside the program: its line on its own, and as a port that
// the search finds and the reader reads, in virtual time.
#include "platform/simulated_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/simulated_port.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_system.h"
#include "platform/testing/memory_registry.h"
#include "platform/transport_ports.h"
#include "ports/connection.h"
#include "receiver/receiver_context.h"
#include "receiver/sample_drive.h"

namespace veltrana::platform {
namespace {

using namespace std::chrono_literals;

// When the line has sent n bytes since the epoch began, as the pacer counts.
std::chrono::nanoseconds lineTime(long long n) {
  return std::chrono::nanoseconds(n * 10'000'000'000LL / 4800);
}

// A clock the test moves; each epoch says its number, after `padding`.
class SimulatedLineTest : public ::testing::Test {
 protected:
  const SimulatedReceiver::Time start = SimulatedReceiver::Time{} + 1h;
  SimulatedReceiver::Time now = start;
  int epochs = 0;
  std::string padding;
  std::unique_ptr<SimulatedReceiver> receiver;

  void switchOn() {
    receiver = std::make_unique<SimulatedReceiver>(
        [this] {
          ++epochs;
          return std::vector<std::string>{"$GPGGA," + padding + std::to_string(epochs), "$GPRMC"};
        },
        [this] { return now; });
  }
  void SetUp() override { switchOn(); }

  std::string take(std::size_t most = 100000) {
    std::vector<std::uint8_t> bytes(most);
    bytes.resize(receiver->take(bytes));
    return {bytes.begin(), bytes.end()};
  }
};

TEST_F(SimulatedLineTest, BytesArriveAtTheLinesPaceAndEpochsOnceASecond) {
  const std::string first = "$GPGGA,1\r\n$GPRMC\r\n";
  now = start + lineTime(first.size() - 1);
  EXPECT_EQ(take(), first.substr(0, first.size() - 1));
  EXPECT_EQ(receiver->nextArrival(), start + lineTime(first.size()));
  now = start + lineTime(first.size());
  EXPECT_EQ(take(), "\n");
  EXPECT_EQ(receiver->nextArrival(), start + 1s + lineTime(1));
  now = start + 3s;
  EXPECT_EQ(take(), "$GPGGA,2\r\n$GPRMC\r\n$GPGGA,3\r\n$GPRMC\r\n");
}

TEST_F(SimulatedLineTest, AReaderAtAnotherRateHearsNoise) {
  auto settings = receiver->lineSettings();
  EXPECT_EQ(settings.baudRate, 4800u);
  settings.baudRate = 9600;
  receiver->setLineSettings(settings);
  now += 3s;
  const std::string heard = take();
  EXPECT_EQ(heard.size(), 3 * std::string("$GPGGA,1\r\n$GPRMC\r\n").size());
  EXPECT_EQ(heard.find('$'), std::string::npos);
}

TEST_F(SimulatedLineTest, UnreadBytesFillTheBufferAndLongSilenceIsLost) {
  padding = std::string(440, '0');  // an epoch fills most of a second
  switchOn();
  now += 9s;  // some 4000 bytes and more were sent
  const std::string kept = take();
  EXPECT_EQ(kept.size(), SimulatedReceiver::kBufferBytes);
  EXPECT_TRUE(kept.starts_with("$GPGGA,0"));  // the newest were lost
  now += 1s;
  receiver->clearReceived();
  EXPECT_EQ(take(), "");
  now += 1h;  // nobody read: the line starts afresh
  EXPECT_EQ(take(), "");
  now += 1s;
  EXPECT_TRUE(take().starts_with("$GPGGA,"));
}

// Time that moves only when something sleeps through the clock, by as long as
// it slept, whichever thread it is.
class VirtualTime {
 public:
  explicit VirtualTime(FakeClock& clock) {
    clock.setOnSleep([this](std::chrono::milliseconds slept) {
      elapsed_ += std::chrono::nanoseconds(slept).count();
      std::this_thread::yield();
    });
  }
  SimulatedReceiver::Time now() const {
    return SimulatedReceiver::Time{} + 1h + std::chrono::nanoseconds(elapsed_.load());
  }

 private:
  std::atomic<std::int64_t> elapsed_{0};
};

class SimulatedPortTest : public ::testing::Test {
 protected:
  SimulatedPortTest() {
    devices.add(u"COM7:", std::string(kSimulatedReceiverPath));
    std::vector<std::unique_ptr<TransportKind>> kinds;
    kinds.push_back(
        simulatedTransport([drive = std::make_shared<SampleDrive>()] { return drive->next(); },
                           clock, [this] { return time.now(); }));
    serial = std::make_unique<TransportSerialPorts>(devices, std::move(kinds));
  }

  FakeClock clock;
  VirtualTime time{clock};
  DeviceTable devices;
  std::unique_ptr<TransportSerialPorts> serial;
};

TEST_F(SimulatedPortTest, ReadsKeepTheTimeOutsAndEndOnStopPurgeOrClose) {
  const PortHandle port = serial->open(u"COM7:", kShareExclusive, kPlainOpenAttributes);
  ASSERT_NE(port, kInvalidPort);
  std::vector<std::uint8_t> buffer(60);
  std::size_t got = 0;
  struct Case {
    const char* name;
    Timeouts timeouts;
    std::size_t least;  // bytes
    std::size_t most;
  };
  const Case cases[] = {
      {"at once: nothing has come yet", {.readInterval = 0xFFFFFFFF}, 0, 0},
      {"a whole buffer within the total", {.readTotalConstant = 3000}, 60, 60},
      {"the first bytes end it", {0xFFFFFFFF, 0xFFFFFFFF, 3000}, 1, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(serial->setTimeouts(port, c.timeouts));
    ASSERT_TRUE(serial->purge(port, kPurgeRxClear));
    EXPECT_TRUE(serial->read(port, buffer, got));
    EXPECT_GE(got, c.least);
    EXPECT_LE(got, c.most);
  }
  // No reader at the receiver's rate hears a sentence.
  ASSERT_TRUE(serial->setLineSettings(port, eightNoneOne(9600)));
  ASSERT_TRUE(serial->setTimeouts(port, {.readTotalConstant = 3000}));
  ASSERT_TRUE(serial->read(port, buffer, got));
  EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + got, '$'), 0);
  // A stop ends a read that would otherwise wait on; so do a purge and a close.
  ASSERT_TRUE(serial->purge(port, kPurgeRxClear));
  clock.holdSleeps();
  std::stop_source stop;
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(serial->read(port, buffer, got, stop.get_token()));
  stopper.join();
  for (const auto& end : std::vector<std::function<void()>>{
           [&] { serial->purge(port, kPurgeRxAbort | kPurgeRxClear); },
           [&] { serial->close(port); }}) {
    const std::size_t sleepsBefore = clock.count();
    std::thread ender([&] {
      while (clock.count() == sleepsBefore) std::this_thread::yield();  // the read waits
      end();
      clock.endSleeps();
    });
    EXPECT_FALSE(serial->read(port, buffer, got));
    ender.join();
  }
  EXPECT_FALSE(serial->read(port, buffer, got));  // closed for good
}

// The search tries the rates in turn and finds the receiver at 4800; the
// reader then shows where it drives.
TEST_F(SimulatedPortTest, TheSearchFindsItAndTheReaderReadsTheDrive) {
  MemoryRegistry registry;
  FakeSystem system;
  Services services;
  services.serial = serial.get();
  services.clock = &clock;
  services.registry = &registry;
  services.system = &system;
  ReceiverContext context(services);
  const std::u16string named[] = {u"COM7:"};
  connectNamedFirst(context, named);
  EXPECT_EQ(context.portName(), u"COM7:");
  EXPECT_EQ(context.baudRate.load(), 4800);
  for (int pass = 0; pass < 5000 && context.position().latitude == 0.0; ++pass) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_NEAR(context.position().latitude, 52.09, 0.1);  // the drive, some way along
  EXPECT_NEAR(context.position().longitude, 5.12, 0.1);
  EXPECT_EQ(context.linkStatus.load(), kLinkReceiving);
  context.endReader();
}

}  // namespace
}  // namespace veltrana::platform

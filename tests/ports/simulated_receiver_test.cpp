// The receiver inside the program: its line on its own, in virtual time.
#include "platform/simulated_receiver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace veltrana::platform

/*
 * Drives the Linux serial ports through a pseudo-terminal, where the test plays the device on the
 * master end and the code under test opens the other end by its port name. The fixture enters that
 * name in a device table, opens return a handle, and later calls use the handle until it is
 * closed. Reads are judged by three results together: the success flag, the byte count and the
 * time taken. Tests that read therefore set time-outs after opening, because these belong to the
 * open port, and send bytes from the master end.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "interrupted_read.h"
#include "platform/linux/serial_linux.h"
#include "pty_kit.h"

namespace veltrana::platform {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// Names are compared exactly, with case and colon: another test expects com7: to be refused.
constexpr std::u16string_view kPortName = u"COM7:";

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works with a broken
    // terminal.
    ASSERT_TRUE(pty.ok());
    devices.add(std::u16string(kPortName), pty.path());
  }

  PortHandle openPort(std::uint32_t shareMode = kShareExclusive) {
    return serial.open(kPortName, shareMode, 0);
  }

  // Reads once and tells how long it took.
  Seconds timedRead(PortHandle port, std::size_t want, std::size_t& got, bool& result,
                    std::stop_token stop = {}) {
    // The buffer's size is the number of bytes asked for. It ends the read when full and is also
    // what the total multiplier is applied to.
    std::vector<std::uint8_t> buffer(want);
    // The steady clock is not moved by adjustments of the system time, which could falsify the
    // measured wait.
    const auto start = std::chrono::steady_clock::now();
    result = serial.read(port, buffer, got, stop).ok();
    return std::chrono::steady_clock::now() - start;
  }

  testing::Pty pty;
  DeviceTable devices;
  // Built on the table above, so it must stay declared after it. Names added later, as SetUp and
  // some tests do, are found by the next open.
  LinuxSerialPorts serial{devices};
};

TEST_F(SerialTest, LineSettingsRoundTripIncludingRatesWithoutAConstant) {
  // A pseudo-terminal keeps 8 data bits, no parity and one stop bit whatever
  // it is told, so the rates are what varies here.
  const std::uint32_t rates[] = {4800, 14400, 115600, 115200, 38400,
                                 9600, 57600, 19200,  4800,   2000000};
  const PortHandle port = openPort();
  ASSERT_NE(port, kInvalidPort);
  // One port takes all the rates in turn, so each setting has to replace the one before. 115600
  // comes right before 115200, which would reveal a rate rounded to its near neighbour.
  for (const std::uint32_t rate : rates) {
    SCOPED_TRACE(rate);
    const LineSettings wanted = eightNoneOne(rate);
    ASSERT_TRUE(serial.setLineSettings(port, wanted));
    // Starts zeroed, so matching values can only come from the call.
    LineSettings actual{};
    ASSERT_TRUE(serial.getLineSettings(port, actual));
    EXPECT_EQ(actual.baudRate, wanted.baudRate);
    EXPECT_EQ(actual.byteSize, wanted.byteSize);
    EXPECT_EQ(actual.parity, wanted.parity);
    EXPECT_EQ(actual.stopBits, wanted.stopBits);
    // The far end sees the rate too: that is how the simulator notices it.
    EXPECT_EQ(tty::lineRate(pty.master()), wanted.baudRate);
    // Other programs reading the line see a classic rate as itself, not as speed 0.
    const bool classic =
        wanted.baudRate != 14400 && wanted.baudRate != 115600 && wanted.baudRate != 2000000;
    EXPECT_EQ(tty::rateIsCustom(pty.master()), !classic);
  }
}

TEST_F(SerialTest, ChangingTheRateKeepsTheRawLine) {
  const PortHandle port = openPort();
  ASSERT_NE(port, kInvalidPort);
  ASSERT_TRUE(serial.setLineSettings(port, eightNoneOne(14400)));
  // Just an upper bound: the read ends as soon as its buffer is full. The text has 3 + 2 + 3 = 8
  // bytes, the size of the buffer.
  ASSERT_TRUE(serial.setTimeouts(port, {.readTotalConstant = 2000}));
  // No line editing, no CR translation: the bytes arrive as sent.
  ASSERT_TRUE(pty.send("$GP\r\nabc"));
  std::array<std::uint8_t, 8> buffer{};
  std::size_t got = 0;
  ASSERT_TRUE(serial.read(port, buffer, got));
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + got), "$GP\r\nabc");
}

TEST_F(SerialTest, SettingsThatCannotBeMetAreRefusedAndChangeNothing) {
  const LineSettings bad[] = {
      {.baudRate = 0, .byteSize = 8, .parity = 0, .stopBits = 0},     // would hang up the line
      {.baudRate = 4800, .byteSize = 9, .parity = 0, .stopBits = 0},  // no such byte size
      {.baudRate = 4800, .byteSize = 4, .parity = 0, .stopBits = 0},
      {.baudRate = 4800, .byteSize = 8, .parity = 5, .stopBits = 0},  // no such parity
      {.baudRate = 4800, .byteSize = 8, .parity = 0, .stopBits = 1},  // one and a half stop bits
      {.baudRate = 4800, .byteSize = 8, .parity = 0, .stopBits = 3},
      // Valid, but a pseudo-terminal keeps 8 bits and no parity: the caller
      // must hear that the line is not what it asked for.
      {.baudRate = 4800, .byteSize = 7, .parity = 2, .stopBits = 0},
      {.baudRate = 4800, .byteSize = 8, .parity = 1, .stopBits = 0},
  };
  const PortHandle port = openPort();
  ASSERT_NE(port, kInvalidPort);
  // 9600 differs from the rates in the table, so a refused call that had already changed the speed
  // to 4800 would show in the comparison. This matters most for the last two entries, where the
  // device itself does not keep what it is told.
  const LineSettings before = eightNoneOne(9600);
  ASSERT_TRUE(serial.setLineSettings(port, before));
  for (const auto& settings : bad) {
    EXPECT_FALSE(serial.setLineSettings(port, settings));
    LineSettings after{};
    ASSERT_TRUE(serial.getLineSettings(port, after));
    EXPECT_EQ(after.baudRate, before.baudRate);
    EXPECT_EQ(after.byteSize, before.byteSize);
  }
}

TEST_F(SerialTest, ShareModesDecideWhoMayOpenBeside) {
  struct Case {
    std::uint32_t first;
    std::uint32_t second;
    bool secondOpens;
  };
  const Case cases[] = {
      {kShareExclusive, kShareExclusive, false},
      {kShareExclusive, kShareRead, false},
      {kShareRead, kShareExclusive, false},
      {kShareRead, kShareRead, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second);
    const PortHandle first = openPort(c.first);
    ASSERT_NE(first, kInvalidPort);
    const PortHandle second = openPort(c.second);
    EXPECT_EQ(second != kInvalidPort, c.secondOpens);
    // A refused open gives no handle to close, and closing kInvalidPort would report failure.
    if (second != kInvalidPort) {
      EXPECT_TRUE(serial.close(second));
    }
    EXPECT_TRUE(serial.close(first));
    // Once the holder closed, the device is free for an exclusive open.
    const PortHandle again = openPort(kShareExclusive);
    EXPECT_NE(again, kInvalidPort);
    EXPECT_TRUE(serial.close(again));
  }
}

TEST_F(SerialTest, ExclusiveOpenHoldsAgainstAnotherPortsObject) {
  // The two objects share only the table, not their lists of open ports, so the refusal has to
  // come from a hold on the device itself.
  LinuxSerialPorts otherProcessLike{devices};
  const PortHandle first = openPort();
  ASSERT_NE(first, kInvalidPort);
  EXPECT_EQ(otherProcessLike.open(kPortName, kShareExclusive, 0), kInvalidPort);
}

TEST_F(SerialTest, OnlyNamesOfTheTableThatAreTerminalsOpen) {
  // This name is in the table and its device can be opened, so what is left to refuse it is that
  // it is not a terminal.
  devices.add(u"NUL1:", "/dev/null");
  EXPECT_EQ(serial.open(u"COM8:", kShareExclusive, 0), kInvalidPort);
  EXPECT_EQ(serial.open(u"com7:", kShareExclusive, 0), kInvalidPort);
  EXPECT_EQ(serial.open(u"NUL1:", kShareExclusive, 0), kInvalidPort);
  EXPECT_EQ(serial.open(kPortName, 7, 0), kInvalidPort);  // no such share mode
}

TEST_F(SerialTest, UnknownAndClosedHandlesFailEveryOperation) {
  const PortHandle port = openPort();
  ASSERT_NE(port, kInvalidPort);
  ASSERT_TRUE(serial.close(port));
  // A handle that was valid once, the failure value and a number that no open in this test
  // returned.
  for (PortHandle handle : {port, kInvalidPort, 12345}) {
    LineSettings settings{};
    std::array<std::uint8_t, 4> buffer{};
    // Starts at 99 so that the check below proves that a failed read sets the count to 0.
    std::size_t got = 99;
    EXPECT_FALSE(serial.close(handle));
    EXPECT_FALSE(serial.getLineSettings(handle, settings));
    EXPECT_FALSE(serial.setLineSettings(handle, eightNoneOne(4800)));
    EXPECT_FALSE(serial.setTimeouts(handle, {}));
    EXPECT_FALSE(serial.purge(handle, kPurgeAll));
    EXPECT_FALSE(serial.read(handle, buffer, got));
    EXPECT_EQ(got, 0u);
  }
  // A new open never reuses the handle of a closed one.
  const PortHandle next = openPort();
  EXPECT_NE(next, kInvalidPort);
  // If numbers were reused, a caller holding the old handle would silently work on the new port.
  EXPECT_NE(next, port);
}

TEST_F(SerialTest, ReadsEndWhenTheTimeOutsSaySo) {
  // The total time is the multiplier times the bytes wanted plus the constant: 10 ms * 30 gives
  // the same 300 ms as a constant of 300. The interval counts only once a byte has arrived, so on
  // an idle port it cannot end the read and the bound of about one second applies.
  struct Case {
    const char* name;
    Timeouts timeouts;  // none set when every value is 0 and setIt is false
    bool setIt;
    std::string_view sent;
    std::size_t want;
    std::size_t expectGot;
    // Slightly below the nominal wait, 0.25 for 300 ms, while atMost leaves room for a busy
    // machine but stays well under the 8 s constants.
    double atLeast;  // seconds
    double atMost;
  };
  // clang-format off
  const Case cases[] = {
      {.name = "idle port, total constant",
       .timeouts = {.readTotalConstant = 300}, .setIt = true,
       .sent = "", .want = 60, .expectGot = 0, .atLeast = 0.25, .atMost = 2.5},
      {.name = "idle port, total multiplier",
       .timeouts = {.readTotalMultiplier = 10}, .setIt = true,
       .sent = "", .want = 30, .expectGot = 0, .atLeast = 0.25, .atMost = 2.5},
      {.name = "idle port, defaults",
       .timeouts = {}, .setIt = false,
       .sent = "", .want = 60, .expectGot = 0, .atLeast = 0.9, .atMost = 3.0},
      {.name = "nothing set means bounded",
       .timeouts = {}, .setIt = true,
       .sent = "", .want = 60, .expectGot = 0, .atLeast = 0.9, .atMost = 3.0},
      {.name = "interval alone waits bounded",
       .timeouts = {.readInterval = 200}, .setIt = true,
       .sent = "", .want = 60, .expectGot = 0, .atLeast = 0.9, .atMost = 3.0},
      {.name = "interval after some bytes",
       .timeouts = {.readInterval = 150, .readTotalConstant = 8000}, .setIt = true,
       .sent = "$GPGGA", .want = 60, .expectGot = 6, .atLeast = 0.1, .atMost = 2.5},
      {.name = "buffer full ends at once",
       .timeouts = {.readTotalConstant = 8000}, .setIt = true,
       .sent = "0123456789abc", .want = 10, .expectGot = 10, .atLeast = 0.0, .atMost = 1.0},
      {.name = "return at once",
       .timeouts = {.readInterval = 0xFFFFFFFF}, .setIt = true,
       .sent = "", .want = 60, .expectGot = 0, .atLeast = 0.0, .atMost = 0.5},
      {.name = "any byte ends the wait",
       .timeouts = {.readInterval = 0xFFFFFFFF, .readTotalMultiplier = 0xFFFFFFFF,
                    .readTotalConstant = 8000},
       .setIt = true, .sent = "$G", .want = 60, .expectGot = 2, .atLeast = 0.0, .atMost = 1.0},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PortHandle port = openPort();  // fresh, so no earlier time-outs linger
    ASSERT_NE(port, kInvalidPort);
    // A case may leave bytes behind: of the 13 sent for the full buffer only 10 are read, and the
    // remaining abc would falsify the next count.
    ASSERT_TRUE(serial.purge(port, kPurgeRxClear));
    // Separates a port whose time-outs were never set from one where all were set to 0; both must
    // end within a bound.
    if (c.setIt) {
      ASSERT_TRUE(serial.setTimeouts(port, c.timeouts));
    }
    if (!c.sent.empty()) {
      // Sent before the clock starts, so the measured time is that of the read alone.
      ASSERT_TRUE(pty.send(c.sent));
    }
    std::size_t got = 0;
    bool result = false;
    const Seconds took = timedRead(port, c.want, got, result);
    EXPECT_TRUE(result);  // a time-out is a successful short read
    EXPECT_EQ(got, c.expectGot);
    EXPECT_GE(took.count(), c.atLeast);
    EXPECT_LE(took.count(), c.atMost);
    EXPECT_TRUE(serial.close(port));
  }
}

TEST_F(SerialTest, PurgeDiscardsWhatWasNotRead) {
  const PortHandle port = openPort();
  ASSERT_NE(port, kInvalidPort);
  ASSERT_TRUE(serial.setTimeouts(port, {.readTotalConstant = 200}));
  ASSERT_TRUE(pty.send("$GPRMC,stale\r\n"));
  // Gives the stale bytes time to cross to the port's side. Bytes arriving after the purge would
  // be read along with the new ones.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(serial.purge(port, kPurgeAll));
  ASSERT_TRUE(pty.send("new"));
  std::array<std::uint8_t, 20> buffer{};
  std::size_t got = 0;
  // Only 3 of the 20 bytes wanted arrive, so this read ends through the 200 ms total and still
  // succeeds.
  EXPECT_TRUE(serial.read(port, buffer, got));
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + got), "new");
  // A flag outside the known ones is refused rather than ignored.
  EXPECT_FALSE(serial.purge(port, 0x10));
}

class SerialInterruptionTest : public SerialTest,
                               public ::testing::WithParamInterface<testing::Interruption> {};

TEST_P(SerialInterruptionTest, ABlockedReadEndsAtOnce) {
  const PortHandle port = openPort();
  ASSERT_NE(port, kInvalidPort);
  // Twice the 5 s allowed below, so a read that merely timed out cannot pass as an interrupted
  // one.
  ASSERT_TRUE(serial.setTimeouts(port, {.readTotalConstant = 10000}));
  // The callback lets the helper pull the plug, since the pseudo-terminal belongs to the fixture.
  const auto read = testing::interruptRead(serial, port, GetParam(), [&] { pty.closeMaster(); });
  EXPECT_FALSE(read.result);
  EXPECT_EQ(read.got, 0u);
  EXPECT_LT(read.seconds, 5.0);
  EXPECT_TRUE(read.interrupted);
}

// Runs the test once for each way of ending a blocked read, with a fresh fixture each time.
INSTANTIATE_TEST_SUITE_P(Ways, SerialInterruptionTest,
                         ::testing::Values(testing::Interruption::StopRequest,
                                           testing::Interruption::RxAbort,
                                           testing::Interruption::CloseHandle,
                                           testing::Interruption::Unplug));

TEST_F(SerialTest, AnAbortBeforeAReadDoesNotEndTheNextRead) {
  const PortHandle port = openPort();
  ASSERT_NE(port, kInvalidPort);
  ASSERT_TRUE(serial.setTimeouts(port, {.readTotalConstant = 3000}));
  // No read is waiting at this moment. If the abort were remembered, the next read would end early
  // instead of returning the 6 bytes.
  ASSERT_TRUE(serial.purge(port, kPurgeAll));
  ASSERT_TRUE(pty.send("$GPGGA"));
  std::array<std::uint8_t, 6> buffer{};
  std::size_t got = 0;
  EXPECT_TRUE(serial.read(port, buffer, got));
  EXPECT_EQ(got, 6u);
}

TEST_F(SerialTest, AfterUnplugReadsFailAtOnceAndTheHandleStillCloses) {
  const PortHandle port = openPort();
  ASSERT_NE(port, kInvalidPort);
  ASSERT_TRUE(serial.setTimeouts(port, {.readTotalConstant = 10000}));
  ASSERT_TRUE(pty.send("$GPG"));
  std::this_thread::sleep_for(50ms);
  pty.closeMaster();
  // Repeated because the failure must last: a later read must not fall back to waiting out the 10
  // s. The count is not checked, so bytes sent before the unplugging do not matter here.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::size_t got = 0;
    // Starts as true, so the expected false must come from the read.
    bool result = true;
    const Seconds took = timedRead(port, 60, got, result);
    EXPECT_FALSE(result);
    EXPECT_LT(took.count(), 1.0);
  }
  EXPECT_TRUE(serial.close(port));
}

TEST_F(SerialTest, OneThreadReadsWhileAnotherOpensAndClosesOtherPorts) {
  testing::Pty second;
  ASSERT_TRUE(second.ok());
  devices.add(u"COM9:", second.path());
  const PortHandle port = openPort();
  ASSERT_NE(port, kInvalidPort);
  // Short, so that the reader soon looks at the flag again and starts many reads while other ports
  // come and go.
  ASSERT_TRUE(serial.setTimeouts(port, {.readTotalConstant = 20}));
  std::atomic<bool> done{false};
  // A plain number is enough: only the reader changes it while running, and the test looks at it
  // after join, which orders the two accesses.
  std::size_t total = 0;
  std::thread reader([&] {
    std::array<std::uint8_t, 60> buffer{};
    while (!done.load()) {
      std::size_t got = 0;
      serial.read(port, buffer, got);
      total += got;
    }
  });
  for (int round = 0; round < 50; ++round) {
    const PortHandle other = serial.open(u"COM9:", kShareExclusive, 0);
    // EXPECT rather than ASSERT while the reader runs: returning early would destroy a thread that
    // was not joined, which ends the process.
    EXPECT_NE(other, kInvalidPort);
    EXPECT_TRUE(serial.setLineSettings(other, eightNoneOne(4800)));
    EXPECT_TRUE(serial.close(other));
    pty.send("x");
  }
  // Five times the read time-out, so the last bytes are collected before the flag stops the loop.
  std::this_thread::sleep_for(100ms);
  done.store(true);
  reader.join();
  // One byte was sent in each of the 50 rounds. A smaller sum would mean that handling the other
  // port lost bytes or made a read on this one fail.
  EXPECT_EQ(total, 50u);
}

}  // namespace
}  // namespace veltrana::platform

/*
 * Checks the receiver context's starting values, its reset, its ownership of port lists and its
 * reader loop, against fakes that record reads, closes, sleeps and log files. Some tests run the
 * loop on their own thread and end it by a stop request from a serial or clock hook; others start
 * the real reader thread and wait for its effects. A reader needs an active port with an open
 * handle set beforehand. Ports of a list dropped under a running reader may close only when that
 * reader ends, so closes are compared before and after endReader.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/diagnostics.h"
#include "test_support.h"

namespace veltrana {
namespace {

using std::chrono::milliseconds;
using testing::withChecksum;

// This sentence carries latitude 49.274167 and kRmcLine 48.1173, so a test can tell from the
// position which one was taken last.
const std::string kGgaLine =
    withChecksum("GPGGA,123519,4916.45,N,12311.12,W,1,08,0.9,545.4,M,,,,") + "\r\n";
const std::string kRmcLine =
    withChecksum("GNRMC,123520,A,4807.038,N,01131.000,E,0,0,230394,,") + "\r\n";

// Walks next pointers from the head; the result is borrowed and the list keeps ownership. An index
// equal to the length gives null, a larger one would follow a null pointer.
PortEntry* entryAt(PortEntry* list, int index) {
  while (index-- > 0) list = list->next.get();
  return list;
}

using testing::eventually;

TEST(ReceiverContext, StartsNotConnected) {
  testing::ContextFixture fixture;
  const ReceiverContext& context = fixture.context;
  // The same port name and baud rate that reset puts back.
  EXPECT_EQ(context.portName(), u"COM30:");
  EXPECT_EQ(context.baudRate, 5600);
  EXPECT_EQ(context.linkStatus, kLinkNotConnected);
  EXPECT_EQ(context.badChecksumSeen, 0);
  EXPECT_EQ(context.receptionState, kReceptionIdle);
  EXPECT_EQ(context.portList, nullptr);
  EXPECT_FALSE(context.readerRunning());
}

TEST(ReceiverContext, ResetKeepsPositionLogAndActivePort) {
  testing::ContextFixture fixture;
  ReceiverContext& context = fixture.context;
  // Belongs to no list, so reset drops nothing it points to and the context's pointer must
  // survive.
  PortEntry active;
  context.activePort = &active;
  context.receptionState = kReceptionStarted;
  context.linkStatus = kLinkStalled;
  context.badChecksumSeen = 1;
  context.baudRate = 4800;
  context.setPortName(u"COM5:");
  context.storePosition(49.5, -123.25);
  context.reset();
  EXPECT_EQ(context.receptionState, kReceptionIdle);
  EXPECT_EQ(context.linkStatus, kLinkNotConnected);
  EXPECT_EQ(context.badChecksumSeen, 0);
  EXPECT_EQ(context.baudRate, 5600);
  EXPECT_EQ(context.portName(), u"COM30:");
  EXPECT_EQ(context.position().latitude, 49.5);
  EXPECT_EQ(context.position().longitude, -123.25);
  EXPECT_EQ(context.activePort.load(), &active);
  EXPECT_EQ(context.logPath(), u"/log/run.txt");
  EXPECT_EQ(context.loggingEnabled, 1);
}

TEST(ReceiverContext, ReleasingAListClosesItsOpenPorts) {
  testing::ContextFixture fixture;
  // The entry with the empty name contributes no close; the others close in list order.
  fixture.context.releasePortList(fixture.makeList({u"COM3:", u"", u"COM5:"}));
  EXPECT_EQ(fixture.closes(), (std::vector<std::string>{"close COM3:", "close COM5:"}));
}

TEST(ReceiverContext, ResetWithoutReaderClosesTheDroppedPorts) {
  testing::ContextFixture fixture;
  fixture.context.portList = fixture.makeList({u"COM3:", u"COM4:"});
  fixture.context.activePort = entryAt(fixture.context.portList.get(), 1);
  // With no reader running the dropped ports close within reset itself.
  fixture.context.reset();
  EXPECT_EQ(fixture.closes(), (std::vector<std::string>{"close COM3:", "close COM4:"}));
  // Nothing may point into the released entries.
  EXPECT_EQ(fixture.context.activePort.load(), nullptr);
}

TEST(ReceiverContext, DestructionClosesTheCandidatePorts) {
  testing::ContextFixture fixture;
  auto list = fixture.makeList({u"COM8:", u"COM9:"});
  {
    // The inner scope ends this context before the check, while the fixture whose services record
    // the closes is still alive.
    ReceiverContext context(fixture.services);
    context.portList = std::move(list);
  }
  EXPECT_EQ(fixture.closes(), (std::vector<std::string>{"close COM8:", "close COM9:"}));
}

// The reader loop runs on the test's own thread; the script's end stops it.
class ReaderLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    active_.handle = fixture_.openPort(testing::ContextFixture::kReadPort);
    active_.deviceName = testing::ContextFixture::kReadPort;
    fixture_.context.activePort = &active_;
    // Without this hook run() would not return, as the loop goes on through empty reads. A test
    // that removes it must request the stop from the sleep hook instead.
    fixture_.serial.setOnSpent([this] { stop_.request_stop(); });
  }
  void run() { fixture_.context.readerThreadProc(stop_.get_token()); }
  // What each read asked for and got.
  std::vector<std::string> reads() const { return fixture_.serial.calls({"read"}); }

  testing::ContextFixture fixture_;
  // The context only borrows this entry; it is in no port list.
  PortEntry active_;
  std::stop_source stop_;
};

TEST_F(ReaderLoop, SleepsOnlyAfterShortReads) {
  // The lines are 60, 56 and 56 bytes, 172 in all, so reads of at most 60 give 60, 60 and 52.
  const std::string stream = kGgaLine + kRmcLine + kRmcLine;
  ASSERT_GT(stream.size(), 120u);
  fixture_.script({stream.substr(0, 60), stream.substr(60, 60), stream.substr(120), ""});
  run();
  // After the opening second the two full reads bring no sleep, the 52-byte read brings 5 ms and
  // the two empty ones 50 ms each.
  EXPECT_EQ(fixture_.clock.durations(),
            (std::vector<milliseconds>{milliseconds(1000), milliseconds(5), milliseconds(50),
                                       milliseconds(50)}));
  const std::string rest = std::to_string(stream.size() - 120);
  EXPECT_EQ(reads(), (std::vector<std::string>{"read COM7: 60 -> 60", "read COM7: 60 -> 60",
                                               "read COM7: 60 -> " + rest, "read COM7: 60 -> 0",
                                               "read COM7: 60 -> 0"}));
  EXPECT_EQ(fixture_.files.recordTexts().size(), 3u);
  // The position is that of the last sentence, 48 + 7.038 / 60.
  EXPECT_NEAR(fixture_.context.position().latitude, 48.1173, 1e-9);
  EXPECT_EQ(fixture_.context.receptionState, kReceptionStarted);
}

TEST_F(ReaderLoop, EndsAtOnceWithoutAnOpenPort) {
  // Both ways of having no port: no active entry at all, and an entry whose handle is invalid.
  for (PortEntry* active : {static_cast<PortEntry*>(nullptr), &active_}) {
    active_.handle = platform::kInvalidPort;
    fixture_.context.activePort = active;
    // Set beforehand so that the change to idle is seen to come from the loop.
    fixture_.context.receptionState = kReceptionStarted;
    run();
    EXPECT_EQ(fixture_.context.receptionState, kReceptionIdle);
    // Not even the opening one-second sleep takes place.
    EXPECT_EQ(fixture_.clock.count(), 0u);
    EXPECT_TRUE(reads().empty());
  }
}

TEST_F(ReaderLoop, AStopDuringTheFirstSleepEndsBeforeAnyRead) {
  // The request falls inside the opening sleep, so the loop must look at its token before the
  // first read.
  fixture_.clock.setOnSleep([this](milliseconds) { stop_.request_stop(); });
  fixture_.script({kGgaLine});
  run();
  EXPECT_EQ(fixture_.clock.durations(), std::vector<milliseconds>{milliseconds(1000)});
  EXPECT_TRUE(reads().empty());
}

TEST_F(ReaderLoop, ReadsThroughTheActivePortLookedUpBeforeEachRead) {
  fixture_.script({kGgaLine, ""});
  // The end of the script must not stop the loop here, since the passes after it are what is
  // tested.
  fixture_.serial.setOnSpent(nullptr);
  // After the second short read the port goes away: no further read happens.
  int passes = 0;
  fixture_.clock.setOnSleep([&](milliseconds duration) {
    // The duration check comes first, so the opening 1000 ms sleep does not count as a pass. The
    // full 60-byte read does not sleep either, which makes three reads by the second pass.
    if (duration == milliseconds(50) && ++passes == 2) active_.handle = platform::kInvalidPort;
    // Six passes are enough for the stall, which sets in at the fifth pass without a new sentence.
    if (passes == 6) stop_.request_stop();
  });
  run();
  EXPECT_EQ(reads().size(), 3u);
  // The silent passes without a port still bring the stall.
  EXPECT_EQ(fixture_.context.linkStatus, kLinkStalled);
}

// A port that fails is told once, and once more when it reads again, not at
// every pass; the device behind the name comes along.
TEST_F(ReaderLoop, TellsOnceThatThePortFailsAndOnceThatItReadsAgain) {
  const std::string failed = "veltrana: COM7: (/dev/ttyUSB0) cannot be read: Input/output error";
  const std::string again = "veltrana: COM7: (/dev/ttyUSB0) reads again";
  struct Case {
    // One flag for each read in turn; the count also decides after how many passes the loop is
    // stopped.
    std::deque<bool> readsFail;
    std::vector<std::string> told;
  };
  // In the last row the reads fail, work, fail, fail and work: two runs of failure and two
  // recoveries give four lines, although three reads failed.
  const Case cases[] = {
      {{false, false, false}, {}},
      {{true, true, true}, {failed}},
      {{true, true, false, false}, {failed, again}},
      {{true, false, true, true, false}, {failed, again, failed, again}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> told;
    // Catches the diagnostics of this case alone, as the sink and the list it fills live for one
    // round.
    platform::ScopedDiagnosticSink sink{[&](std::string_view line) { told.emplace_back(line); }};
    fixture_.script({""}, true);
    fixture_.serial.changeDevice(testing::ContextFixture::kReadPort, [&](auto& device) {
      device.path = "/dev/ttyUSB0";
      device.nextReadsFail = c.readsFail;
    });
    fixture_.serial.setOnSpent(nullptr);
    std::size_t passes = 0;
    fixture_.clock.setOnSleep([&](milliseconds duration) {
      // Failed and empty reads both sleep 50 ms, so counting those sleeps counts the reads.
      if (duration == milliseconds(50) && ++passes == c.readsFail.size()) stop_.request_stop();
    });
    run();
    EXPECT_EQ(told, c.told) << ::testing::PrintToString(c.readsFail);
    // A stop request cannot be taken back, so the next case needs a fresh source.
    stop_ = std::stop_source();
  }
}

TEST(ReaderThread, ResetWhileReadingIsSafeAndClosesDroppedPortsWhenTheReaderEnds) {
  testing::ContextFixture fixture;
  ReceiverContext& context = fixture.context;
  // The first sentence is split over two reads. The extra "0" gives the third a three-digit
  // checksum, so it fails and raises the flag after the valid one.
  fixture.script({kGgaLine.substr(0, 25), kGgaLine.substr(25), withChecksum("GPGSV,bad") + "0\r\n"},
                 true);
  context.portList = fixture.makeList({u"COM11:", testing::ContextFixture::kReadPort});
  context.activePort = entryAt(context.portList.get(), 1);
  context.startReader();
  ASSERT_TRUE(context.readerRunning());

  std::atomic<bool> done{false};
  // Reads the shared fields without pause while this thread resets and changes them and the reader
  // writes them.
  std::thread display([&] {
    while (!done) {
      const Position position = context.position();
      const std::u16string name = context.portName();
      const std::u16string path = context.logPath();
      (void)(position.latitude + context.linkStatus + context.badChecksumSeen + context.baudRate +
             static_cast<int>(name.size() + path.size()));
      std::this_thread::yield();
    }
  });

  ASSERT_TRUE(eventually(
      [&] { return context.linkStatus == kLinkReceiving && context.badChecksumSeen == 1; }));
  // Reset clears both values just waited for, so seeing them again below proves that the reader
  // went on.
  context.reset();
  context.setLogging(u"/log/second.txt");
  context.setPortName(u"COM5:");
  context.baudRate = 4800;
  // The reader goes on through an entry of the dropped list: nothing of it
  // closes while that reader may still read.
  EXPECT_TRUE(fixture.closes().empty());
  ASSERT_TRUE(eventually(
      [&] { return context.linkStatus == kLinkReceiving && context.badChecksumSeen == 1; }));
  // The second file shows that the running reader took up the new log path.
  ASSERT_TRUE(eventually([&] { return fixture.files.fileCount() == 2; }));

  context.endReader();
  // Must be set before the join, or the display loop would not end.
  done = true;
  display.join();
  EXPECT_FALSE(context.readerRunning());
  // Both ports of the dropped list have closed by the time endReader returns.
  EXPECT_EQ(fixture.closes(), (std::vector<std::string>{"close COM11:", "close COM7:"}));
  EXPECT_NEAR(context.position().latitude, 49.274166666666666, 1e-9);
}

TEST(ReaderThread, ReleasingTheListBeingReadKeepsItsPortUntilTheReaderEnds) {
  testing::ContextFixture fixture;
  ReceiverContext& context = fixture.context;
  fixture.script({kGgaLine}, true);
  auto list = fixture.makeList({u"COM21:", testing::ContextFixture::kReadPort, u"COM23:"});
  context.activePort = entryAt(list.get(), 1);
  context.startReader();
  context.releasePortList(std::move(list));
  // Only the entry being read is held back; its neighbours close at once.
  EXPECT_EQ(fixture.closes(), (std::vector<std::string>{"close COM21:", "close COM23:"}));
  ASSERT_TRUE(eventually([&] { return context.linkStatus == kLinkReceiving; }));
  context.endReader();
  EXPECT_EQ(fixture.closes(),
            (std::vector<std::string>{"close COM21:", "close COM23:", "close COM7:"}));
  // The released entry is gone by now, so the context may not point to it.
  EXPECT_EQ(context.activePort.load(), nullptr);
}

TEST(ReaderThread, StartingAgainReplacesTheRunningReader) {
  testing::ContextFixture fixture;
  ReceiverContext& context = fixture.context;
  fixture.script({kGgaLine}, true);
  PortEntry active;
  active.handle = fixture.openPort(testing::ContextFixture::kReadPort);
  context.activePort = &active;
  context.endReader();  // nothing to end yet
  context.startReader();
  // A second start without an end between must replace the first reader, leaving one for endReader
  // to end.
  context.startReader();
  EXPECT_TRUE(context.readerRunning());
  context.endReader();
  // Ending twice must be harmless, just as ending before any start.
  context.endReader();
  EXPECT_FALSE(context.readerRunning());
}

TEST(ReaderThread, AReaderThatEndedByItselfCanBeEndedAgain) {
  testing::ContextFixture fixture;
  ReceiverContext& context = fixture.context;
  // Set beforehand so that the wait below can see the loop's own return to idle.
  context.receptionState = kReceptionStarted;
  context.startReader();  // no active port
  ASSERT_TRUE(eventually([&] { return context.receptionState == kReceptionIdle; }));
  // The loop has already returned, yet ending it must still work and leave no reader running.
  context.endReader();
  EXPECT_FALSE(context.readerRunning());
}

}  // namespace
}  // namespace veltrana

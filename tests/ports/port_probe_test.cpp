// The three probes, the reception test and the close-after-failure rule.
#include "ports/port_probe.h"

#include <functional>
#include <optional>

#include "ports_fixture.h"

namespace veltrana::testing {
namespace {

using platform::bytesOf;
using platform::nmeaText;
using platform::noiseBytes;

// Taking a by value gives the function its own copy to extend, so the caller's buffer is unchanged
// and the result can be fed into another concat, as kNmeaBehindZero does.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The count must not exceed bytes.size(): the end iterator is computed without a check, and going
// past the end is undefined. For that reason nmeaText() has to supply at least 849 bytes for the
// constants below.
Bytes first(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// Zero bytes between every few bytes, as receivers that mix binary messages
// into NMEA send them.
Bytes zeroLaced(const Bytes& bytes) {
  // A zero goes in front of indexes 1, 4, 7 and so on, so "$GPGGA" becomes $ 0 G P G 0 G A. The
  // first zero falls between the dollar and the talker letter, which a search for adjacent
  // characters would miss.
  Bytes out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 3 == 1) out.push_back(0);
    out.push_back(bytes[i]);
  }
  return out;
}

// A 999-byte read with NMEA only behind a zero byte, then zero-laced NMEA.
FakeDevice nmeaAmongZeros(const Bytes& firstRead) {
  FakeDevice device;
  // The feed is set through otherRates and not for one rate, so the same device serves a probe
  // that reads before configuring and one that reads after it. The first read consumes firstRead,
  // and the reception test then meets the laced text.
  device.otherRates = Feed{{firstRead, zeroLaced(nmeaText())}, true};
  return device;
}

// 999 bytes of noise in 60-byte reads: the reception test's whole budget.
Calls receptionTestOnNoise(const std::string& port) {
  // 16 reads of 60 make 960 bytes, and the last read asks for just the 39 that remain of 999. The
  // test shortens its final request instead of overrunning the budget.
  Calls calls(16, "read " + port + " 60 -> 60");
  calls.push_back("read " + port + " 39 -> 39");
  return calls;
}

// Joins expected call lists, so a case can put the long run of noise reads between its opening and
// closing calls.
Calls operator+(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One read returns exactly these bytes, later reads nothing.
FakeDevice readsOnce(Bytes bytes) {
  // Once the single read is used up, a reception test gets 0 bytes and fails at once, without
  // spending its budget. Cases use this to fail the test with one short "60 -> 0" call.
  FakeDevice device;
  device.otherRates = Feed::once({std::move(bytes)});
  return device;
}

using Probe = bool (*)(ReceiverContext&, PortEntry&);

// The cases fill this with designated initializers, which must follow the order of declaration, so
// a new field has to take the same position in each case that sets it.
struct ProbeCase {
  const char* name;
  Probe probe;
  std::function<std::optional<FakeDevice>()> device;  // none: no such device
  const char16_t* driverKey;
  bool started;
  // Separate from started, because a failed probe may end with the port open or closed, depending
  // on where it failed and on the driver key.
  bool leftOpen;
  Calls calls;  // for a started probe: the calls up to the reception test
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProbeCase. Without it, a failure message would show the parameter as raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// 150 bytes of noise and then NMEA: only a probe that skips nothing sees it.
const Bytes kLateNmea = concat(noiseBytes(150), first(nmeaText(), 849));
// NMEA in the first 100 bytes only.
const Bytes kEarlyNmea = concat(first(nmeaText(), 100), noiseBytes(899));
// 150 + 1 + 848 bytes fill one 999-byte read. The zero at offset 150 lies beyond the first 100
// bytes, so a probe that passes over those still meets it, and a search that treated the buffer as
// a C string would stop there and miss the NMEA.
const Bytes kNmeaBehindZero = concat(concat(noiseBytes(150), Bytes{0}), first(nmeaText(), 848));

class ProbeTable : public PortsTest, public ::testing::WithParamInterface<ProbeCase> {};

// Runs one probe against a fresh fake device, then compares the recorded port calls, the entry's
// handle and the shared context. The order of calls is part of what is checked, not just the
// outcome.
TEST_P(ProbeTable, OpensConfiguresReadsAndStartsInOrder) {
  const auto& c = GetParam();
  // An empty optional leaves COM4: without a device, so the open itself fails.
  if (auto device = c.device()) serial.addDevice(u"COM4:", *device);
  auto& entry = append(entryNamed(u"COM4:", 4800, c.driverKey));

  EXPECT_EQ(c.probe(*context, entry), c.started);

  auto calls = serial.calls();
  // After a successful start the reader goes on reading and adds calls of its own, so only the
  // expected leading part is compared. A failed probe must match in full, which also catches a
  // stray extra call.
  if (c.started) {
    // Guards the resize below, which would otherwise pad a short list with empty strings and hide
    // how many calls were really made.
    ASSERT_GE(calls.size(), c.calls.size());
    calls.resize(c.calls.size());
  }
  EXPECT_EQ(calls, c.calls);
  EXPECT_EQ(context->readerRunning(), c.started);
  // The entry's handle and the device's count of open handles are checked together: one alone
  // would miss a handle that was cleared but never closed, or one that was closed but left in the
  // entry.
  EXPECT_EQ(entry.handle != platform::kInvalidPort, c.leftOpen);
  EXPECT_EQ(serial.openHandles(), c.leftOpen ? 1u : 0u);
  if (c.started) {
    EXPECT_EQ(context->activePort.load(), &entry);
    EXPECT_EQ(context->receptionState.load(), kReceptionStarted);
  } else {
    EXPECT_EQ(context->receptionState.load(), kReceptionIdle);
  }
}

// The call sequence of a probe at the entry's settings that gets a full read. A case that goes no
// further expects exactly this, so it also proves that no reception test ran and nothing was
// closed.
const Calls kOpenConfigureRead = {"open COM4: share=0 attr=4", "get COM4:", "set COM4: 4800 8 0 0",
                                  "read COM4: 999 -> 999"};

// This probe configures first, reads 999 bytes, and takes no notice of NMEA in the first 100.
// Cases that read but find no NMEA leave the port open even with an empty driver key, whereas a
// failed settings call or reception test closes it unless the key names USB. For example,
// kLateNmea passes the 999-byte look, then the next read gives 0, so the reception test fails and
// the key decides whether a close follows.
INSTANTIATE_TEST_SUITE_P(
    ProbeAtEntrySettings, ProbeTable,
    ::testing::Values(
        ProbeCase{.name = "receiver",
                  .probe = probeAtEntrySettings,
                  .device = [] { return FakeDevice::receiver(4800); },
                  .driverKey = u"",
                  .started = true,
                  .leftOpen = true,
                  .calls = {"open COM4: share=0 attr=4", "get COM4:", "set COM4: 4800 8 0 0",
                            "read COM4: 999 -> 999", "read COM4: 60 -> 60"}},
        ProbeCase{.name = "combinedTalker",
                  .probe = probeAtEntrySettings,
                  .device = [] { return FakeDevice::receiver(4800, nmeaText("GN")); },
                  .driverKey = u"",
                  .started = true,
                  .leftOpen = true,
                  .calls = {"open COM4: share=0 attr=4", "get COM4:", "set COM4: 4800 8 0 0",
                            "read COM4: 999 -> 999", "read COM4: 60 -> 60"}},
        ProbeCase{.name = "absent",
                  .probe = probeAtEntrySettings,
                  .device = [] { return std::optional<FakeDevice>(); },
                  .driverKey = u"",
                  .started = false,
                  .leftOpen = false,
                  .calls = {"open COM4: share=0 attr=4 fail"}},
        ProbeCase{.name = "openFails",
                  .probe = probeAtEntrySettings,
                  .device =
                      [] {
                        // The device exists but refuses to open. The expected calls match those of
                        // the absent device, so the probe treats both alike.
                        FakeDevice d;
                        d.failOpen = true;
                        return d;
                      },
                  .driverKey = u"",
                  .started = false,
                  .leftOpen = false,
                  .calls = {"open COM4: share=0 attr=4 fail"}},
        ProbeCase{.name = "getSettingsFails",
                  .probe = probeAtEntrySettings,
                  .device =
                      [] {
                        // The receiver would pass at 4800, so the failing settings call is the
                        // sole reason this case does not start. With an empty key the port is
                        // closed, and no set or read may follow.
                        auto d = FakeDevice::receiver(4800);
                        d.failGetSettings = true;
                        return d;
                      },
                  .driverKey = u"",
                  .started = false,
                  .leftOpen = false,
                  .calls = {"open COM4: share=0 attr=4", "get COM4:", "close COM4:"}},
        ProbeCase{.name = "setSettingsFailsOnUsb",
                  .probe = probeAtEntrySettings,
                  .device =
                      [] {
                        // The key contains USB, so the port stays open after the failed set and no
                        // close is expected. The probe still stops there, without reading at
                        // settings that were not applied.
                        auto d = FakeDevice::receiver(4800);
                        d.failSetSettings = true;
                        return d;
                      },
                  .driverKey = u"Drivers\\BuiltIn\\USBSerial",
                  .started = false,
                  .leftOpen = true,
                  .calls = {"open COM4: share=0 attr=4", "get COM4:", "set COM4: 4800 8 0 0"}},
        ProbeCase{.name = "nmeaOnlyInFirst100",
                  .probe = probeAtEntrySettings,
                  .device = [] { return readsOnce(kEarlyNmea); },
                  .driverKey = u"",
                  .started = false,
                  .leftOpen = true,
                  .calls = kOpenConfigureRead},
        ProbeCase{.name = "exactly100Bytes",
                  .probe = probeAtEntrySettings,
                  .device = [] { return readsOnce(first(nmeaText(), 100)); },
                  .driverKey = u"",
                  .started = false,
                  .leftOpen = true,
                  .calls = {"open COM4: share=0 attr=4", "get COM4:", "set COM4: 4800 8 0 0",
                            "read COM4: 999 -> 100"}},
        ProbeCase{.name = "nmeaBehindZeroByte",
                  .probe = probeAtEntrySettings,
                  .device = [] { return nmeaAmongZeros(kNmeaBehindZero); },
                  .driverKey = u"",
                  .started = true,
                  .leftOpen = true,
                  .calls = kOpenConfigureRead + Calls{"read COM4: 60 -> 60"}},
        ProbeCase{.name = "failedRead",
                  .probe = probeAtEntrySettings,
                  .device =
                      [] {
                        // A read that fails is handled like a read without NMEA: the probe gives
                        // up but leaves the port open, although the key is empty.
                        auto d = FakeDevice::receiver(4800);
                        d.failReads = true;
                        return d;
                      },
                  .driverKey = u"",
                  .started = false,
                  .leftOpen = true,
                  .calls = {"open COM4: share=0 attr=4", "get COM4:", "set COM4: 4800 8 0 0",
                            "read COM4: 999 -> fail"}},
        ProbeCase{.name = "receptionTestFails",
                  .probe = probeAtEntrySettings,
                  .device = [] { return readsOnce(kLateNmea); },
                  .driverKey = u"",
                  .started = false,
                  .leftOpen = false,
                  .calls = {"open COM4: share=0 attr=4", "get COM4:", "set COM4: 4800 8 0 0",
                            "read COM4: 999 -> 999", "read COM4: 60 -> 0", "close COM4:"}},
        ProbeCase{.name = "receptionTestFailsOnUsb",
                  .probe = probeAtEntrySettings,
                  .device = [] { return readsOnce(kLateNmea); },
                  .driverKey = u"USB",
                  .started = false,
                  .leftOpen = true,
                  .calls = {"open COM4: share=0 attr=4", "get COM4:", "set COM4: 4800 8 0 0",
                            "read COM4: 999 -> 999", "read COM4: 60 -> 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// probeAtCurrentSettings reads at the settings the port has before it configures.
FakeDevice receiverAtCurrentRate(Bytes nmea = nmeaText()) {
  // The device talks at 9600 and its port is already set to 9600, while the table's entry asks for
  // 4800. The first read therefore hears NMEA, and the change to 4800 loses it unless the case
  // adds a feed for that rate.
  auto d = FakeDevice::receiver(9600, std::move(nmea));
  d.settings.baudRate = 9600;
  return d;
}

// This probe reads before it touches the settings and searches the whole 999 bytes, including the
// first 100. It goes on to get and set the entry's rate when NMEA was seen, and the reception test
// then runs at the new rate. A first read without NMEA leaves the port open and its settings
// untouched.
INSTANTIATE_TEST_SUITE_P(
    ProbeAtCurrentSettings, ProbeTable,
    ::testing::Values(
        ProbeCase{.name = "receiver",
                  .probe = probeAtCurrentSettings,
                  .device =
                      [] {
                        // The rate the entry sets is the rate the reception test hears.
                        auto d = receiverAtCurrentRate();
                        // Without this feed the test would hear noise after the switch, which is
                        // the receptionTestFailsAfterRateChange case below.
                        d.feedByRate[4800] = Feed::stream(nmeaText());
                        return d;
                      },
                  .driverKey = u"",
                  .started = true,
                  .leftOpen = true,
                  .calls = {"open COM4: share=0 attr=4", "read COM4: 999 -> 999",
                            "get COM4:", "set COM4: 4800 8 0 0", "read COM4: 60 -> 60"}},
        ProbeCase{.name = "nmeaOnlyInFirst100IsSeen",
                  .probe = probeAtCurrentSettings,
                  .device =
                      [] {
                        auto d = readsOnce(kEarlyNmea);
                        // The single early read is used up by the probe's own look, so the
                        // reception test needs this stream at the entry's rate in order to pass.
                        d.feedByRate[4800] = Feed::stream(nmeaText());
                        return d;
                      },
                  .driverKey = u"",
                  .started = true,
                  .leftOpen = true,
                  .calls = {"open COM4: share=0 attr=4", "read COM4: 999 -> 999",
                            "get COM4:", "set COM4: 4800 8 0 0", "read COM4: 60 -> 60"}},
        ProbeCase{.name = "noNmeaLeavesPortOpenUnconfigured",
                  .probe = probeAtCurrentSettings,
                  .device = [] { return FakeDevice::noisy(); },
                  .driverKey = u"",
                  .started = false,
                  .leftOpen = true,
                  .calls = {"open COM4: share=0 attr=4", "read COM4: 999 -> 999"}},
        ProbeCase{.name = "nmeaBehindZeroByte",
                  .probe = probeAtCurrentSettings,
                  .device = [] { return nmeaAmongZeros(kNmeaBehindZero); },
                  .driverKey = u"",
                  .started = true,
                  .leftOpen = true,
                  .calls = {"open COM4: share=0 attr=4", "read COM4: 999 -> 999",
                            "get COM4:", "set COM4: 4800 8 0 0", "read COM4: 60 -> 60"}},
        ProbeCase{.name = "getSettingsFails",
                  .probe = probeAtCurrentSettings,
                  .device =
                      [] {
                        // NMEA is heard at the current rate, so the probe gets as far as the
                        // settings call. When that fails the port is closed, unlike the case where
                        // no NMEA was heard.
                        auto d = receiverAtCurrentRate();
                        d.failGetSettings = true;
                        return d;
                      },
                  .driverKey = u"",
                  .started = false,
                  .leftOpen = false,
                  .calls = {"open COM4: share=0 attr=4", "read COM4: 999 -> 999",
                            "get COM4:", "close COM4:"}},
        ProbeCase{.name = "receptionTestFailsAfterRateChange",
                  .probe = probeAtCurrentSettings,
                  .device = [] { return receiverAtCurrentRate(); },
                  .driverKey = u"",
                  .started = false,
                  .leftOpen = false,
                  .calls = Calls{"open COM4: share=0 attr=4", "read COM4: 999 -> 999",
                                 "get COM4:", "set COM4: 4800 8 0 0"} +
                           receptionTestOnNoise("COM4:") + Calls{"close COM4:"}}),
    [](const auto& info) { return std::string(info.param.name); });

// This probe neither gets nor sets the port settings and makes no 999-byte look: it opens with
// attr=0 and goes straight to the reception test. The receiver passes because the port stays at
// 9600, although the entry says 4800.
INSTANTIATE_TEST_SUITE_P(
    OpenAndStart, ProbeTable,
    ::testing::Values(ProbeCase{.name = "receiverUnconfigured",
                                .probe = openAndStart,
                                .device = [] { return receiverAtCurrentRate(); },
                                .driverKey = u"",
                                .started = true,
                                .leftOpen = true,
                                .calls = {"open COM4: share=0 attr=0", "read COM4: 60 -> 60"}},
                      ProbeCase{.name = "openFails",
                                .probe = openAndStart,
                                .device = [] { return std::optional<FakeDevice>(); },
                                .driverKey = u"",
                                .started = false,
                                .leftOpen = false,
                                .calls = {"open COM4: share=0 attr=0 fail"}},
                      ProbeCase{.name = "receptionTestFails",
                                .probe = openAndStart,
                                .device = [] { return FakeDevice::noisy(); },
                                .driverKey = u"",
                                .started = false,
                                .leftOpen = false,
                                .calls = Calls{"open COM4: share=0 attr=0"} +
                                         receptionTestOnNoise("COM4:") + Calls{"close COM4:"}}),
    [](const auto& info) { return std::string(info.param.name); });

class OpenAndStartTest : public PortsTest {};

// Opening over a live handle would lose track of it, so the old one must be closed first. The
// expected calls fix that order, and the count of one open handle confirms it.
TEST_F(OpenAndStartTest, AlreadyOpenPortIsOpenedAgainWithoutLeakingTheOldHandle) {
  serial.addDevice(u"COM4:", receiverAtCurrentRate());
  auto& entry = append(entryNamed(u"COM4:"));
  entry.handle = serial.open(u"COM4:", platform::kShareExclusive, 4);
  auto oldHandle = entry.handle;
  // Drops the setup's own open from the record, so the first call seen is the close made by
  // openAndStart.
  serial.clearCalls();

  EXPECT_TRUE(openAndStart(*context, entry));

  EXPECT_NE(entry.handle, oldHandle);
  EXPECT_EQ(serial.openHandles(), 1u);
  auto calls = serial.calls();
  // Cuts off whatever the running reader has read since. A shorter list would be padded with empty
  // strings and fail the comparison.
  calls.resize(3);
  EXPECT_EQ(calls, (Calls{"close COM4:", "open COM4: share=0 attr=0", "read COM4: 60 -> 60"}));
}

class StartReceptionTest : public PortsTest {
 protected:
  // Gives a test an open entry with a running reader, reached through openAndStart so that the
  // context is filled the same way as in use. The check is an EXPECT because the ASSERT macros
  // need a function that returns void.
  PortEntry& startedReceiver() {
    serial.addDevice(u"COM4:", receiverAtCurrentRate());
    auto& entry = append(entryNamed(u"COM4:"));
    EXPECT_TRUE(openAndStart(*context, entry));
    return entry;
  }
};

// A null entry is turned down before anything is stopped, so a reader that is already running
// carries on.
TEST_F(StartReceptionTest, NoEntryChangesNothing) {
  auto& entry = startedReceiver();
  EXPECT_FALSE(startReception(*context, nullptr));
  EXPECT_TRUE(context->readerRunning());
  EXPECT_EQ(context->activePort.load(), &entry);
}

// The old reader is ended even though the new entry cannot be used. Afterwards activePort and
// receptionState still describe the earlier start, so neither of them proves that a reader is
// running; readerRunning() does.
TEST_F(StartReceptionTest, UnopenedEntryEndsTheReaderAndLeavesTheRest) {
  auto& running = startedReceiver();
  auto idle = entryNamed(u"COM9:");

  EXPECT_FALSE(startReception(*context, idle.get()));

  EXPECT_FALSE(context->readerRunning());
  EXPECT_EQ(context->activePort.load(), &running);
  EXPECT_EQ(context->receptionState.load(), kReceptionStarted);
}

TEST_F(StartReceptionTest, RestartOnTheReadEntryRetestsBeforeANewReader) {
  auto& entry = startedReceiver();
  // Takes the NMEA away after the first start has succeeded, so the restart has to judge the port
  // by a new read and cannot rely on the earlier result.
  serial.changeDevice(u"COM4:", [](FakeDevice& d) {
    d.feedByRate.clear();
    d.otherRates.reset();
  });

  EXPECT_FALSE(startReception(*context, &entry));

  EXPECT_FALSE(context->readerRunning());
  // The last recorded call is the failed test's read, which also shows that startReception made no
  // close.
  EXPECT_EQ(serial.calls().back(), "read COM4: 60 -> 0");
  EXPECT_EQ(context->activePort.load(), &entry);
  EXPECT_EQ(context->receptionState.load(), kReceptionStarted);  // the caller sets it back
  // Closing after a failed reception test is left to the probes; startReception keeps the handle
  // open.
  EXPECT_NE(entry.handle, platform::kInvalidPort);
}

// The reception test on its own: what it reads and what it decides.
struct ReceptionTestCase {
  const char* name;
  std::vector<Bytes> reads;  // what successive reads return, then nothing
  bool passes;
  // For a passing case these are the leading reads, for a failing one the full list of reads.
  Calls calls;
};

void PrintTo(const ReceptionTestCase& c, std::ostream* os) { *os << c.name; }

class ReceptionTestTable : public PortsTest,
                           public ::testing::WithParamInterface<ReceptionTestCase> {};

// Calls startReception directly on an opened entry, so no probe's 999-byte look uses up part of
// the feed before the test sees it.
TEST_P(ReceptionTestTable, ReadsUntilATalkerOrTheBudgetIsSpent) {
  const auto& c = GetParam();
  FakeDevice device;
  device.otherRates = Feed::once(c.reads);
  serial.addDevice(u"COM4:", device);
  auto& entry = append(entryNamed(u"COM4:"));
  entry.handle = serial.open(u"COM4:", platform::kShareExclusive, 0);
  serial.clearCalls();

  EXPECT_EQ(startReception(*context, &entry), c.passes);

  auto calls = serial.calls({"read"});
  // A passing test starts a reader whose reads follow in the record, so they are cut off. The min
  // keeps a list that is too short from being padded. A failing case is compared whole, so one
  // read too many is noticed.
  if (c.passes) calls.resize(std::min(calls.size(), c.calls.size()));
  EXPECT_EQ(calls, c.calls);
  EXPECT_EQ(context->readerRunning(), c.passes);
}

// Puts text at a chosen offset. With noise = 59 and "$", the dollar becomes the last byte of a
// 60-byte read.
Bytes noiseThen(std::size_t noise, std::string_view text) {
  return concat(noiseBytes(noise), bytesOf(text));
}

// Cuts bytes into reads of 60.
std::vector<Bytes> inReads(const Bytes& bytes) {
  std::vector<Bytes> reads;
  // The last piece may be shorter: 999 bytes give 16 reads of 60 and one of 39. Empty input gives
  // no reads.
  for (std::size_t at = 0; at < bytes.size(); at += 60) {
    reads.emplace_back(
        bytes.begin() + static_cast<std::ptrdiff_t>(at),
        bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + 60, bytes.size())));
  }
  return reads;
}

// The match carries over from one read to the next and passes over zero bytes, so $ 0 G 0 0 P
// counts as "$GP". At the limit, 996 + 3 = 999 bytes lets the whole "$GP" in and passes, while 997
// + 3 = 1000 leaves the P outside the budget and fails. A short read does not end the test, as the
// 10-byte one shows, but a read of 0 bytes does.
INSTANTIATE_TEST_SUITE_P(
    Reads, ReceptionTestTable,
    ::testing::Values(
        ReceptionTestCase{"talkerInTheFirstRead",
                          {noiseThen(20, "$GPGGA,1234567890123456789012345678901234")},
                          true,
                          {"read COM4: 60 -> 60"}},
        ReceptionTestCase{"dollarEndsTheFirstRead",
                          {noiseThen(59, "$"), bytesOf("GPGGA,1,2")},
                          true,
                          {"read COM4: 60 -> 60", "read COM4: 60 -> 9"}},
        ReceptionTestCase{"talkerLetterStartsTheSecondRead",
                          {noiseThen(58, "$G"), bytesOf("NRMC,1,2")},
                          true,
                          {"read COM4: 60 -> 60", "read COM4: 60 -> 8"}},
        ReceptionTestCase{"zeroBytesInsideTheStart",
                          {concat(noiseBytes(30), Bytes{'$', 0, 'G', 0, 0, 'P', ','})},
                          true,
                          {"read COM4: 60 -> 37"}},
        ReceptionTestCase{"talkerEndsTheBudget", inReads(noiseThen(996, "$GP")), true,
                          receptionTestOnNoise("COM4:")},
        ReceptionTestCase{"talkerJustPastTheBudget", inReads(noiseThen(997, "$GP")), false,
                          receptionTestOnNoise("COM4:")},
        ReceptionTestCase{"silentPort", {}, false, {"read COM4: 60 -> 0"}},
        ReceptionTestCase{"portFallsSilentBeforeATalker",
                          {noiseBytes(60), noiseBytes(10)},
                          false,
                          {"read COM4: 60 -> 60", "read COM4: 60 -> 10", "read COM4: 60 -> 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pairs a driver key with whether the port should survive closeUnlessUsb.
struct UsbCase {
  const char16_t* driverKey;
  bool staysOpen;
};

// Both views cover the same array, so begin and end form one range. Each char16_t is narrowed to
// char, which keeps the text intact just for ASCII keys like those used here.
void PrintTo(const UsbCase& c, std::ostream* os) {
  *os << std::string(std::u16string_view(c.driverKey).begin(),
                     std::u16string_view(c.driverKey).end());
}

class CloseUnlessUsbTable : public PortsTest, public ::testing::WithParamInterface<UsbCase> {};

TEST_P(CloseUnlessUsbTable, ClosesUnlessTheKeyNamesUsb) {
  serial.addDevice(u"COM4:", FakeDevice{});
  auto& entry = append(entryNamed(u"COM4:", 4800, GetParam().driverKey));
  entry.handle = serial.open(u"COM4:", 0, 0);
  // Kept aside because closeUnlessUsb may reset entry.handle, and the check needs the original
  // value to show that a USB port kept its very handle.
  auto handle = entry.handle;

  closeUnlessUsb(*context, entry);

  EXPECT_EQ(entry.handle, GetParam().staysOpen ? handle : platform::kInvalidPort);
  EXPECT_EQ(serial.openHandles(), GetParam().staysOpen ? 1u : 0u);
}

// The key is searched for USB in capitals at any position: "USB" alone and "Drivers\USB\..."
// match, while "usbser" and "UsB" do not, so those ports are closed.
INSTANTIATE_TEST_SUITE_P(
    Keys, CloseUnlessUsbTable,
    ::testing::Values(UsbCase{u"", false}, UsbCase{u"Drivers\\BuiltIn\\Serial1", false},
                      UsbCase{u"Drivers\\USB\\ClientDrivers\\FTDI", true}, UsbCase{u"USB", true},
                      UsbCase{u"Drivers\\usbser", false}, UsbCase{u"Drivers\\UsB", false}));

// An entry that was never opened must not lead to a close call, so the function can be called on a
// failure path whether or not the open succeeded.
TEST_F(PortsTest, CloseUnlessUsbOnAClosedEntryCallsNothing) {
  auto& entry = append(entryNamed(u"COM4:"));
  closeUnlessUsb(*context, entry);
  EXPECT_TRUE(serial.calls().empty());
}

}  // namespace
}  // namespace veltrana::testing

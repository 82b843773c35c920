// The four passes of the port scan, its hit handling and its fallback.
#include "ports/port_scan.h"

#include <algorithm>

#include "ports/fixed_name_scan.h"
#include "ports_fixture.h"

namespace veltrana::testing {
namespace {

using platform::nmeaText;
using platform::noiseBytes;

// A port that talks only in bursts of at most 100 bytes.
Feed shortReads(const Bytes& text) {
  std::vector<Bytes> chunks;
  // Every chunk is exactly 100 bytes, because a shorter tail is dropped: 250 bytes of text give
  // two chunks and lose the last 50.
  for (std::size_t at = 0; at + 100 <= text.size(); at += 100) {
    chunks.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(at),
                        text.begin() + static_cast<std::ptrdiff_t>(at + 100));
  }
  return {chunks, true};
}

// With no feed set, the quick probe reads 0 of its 10 bytes, which keeps the port out of the rate
// trials.
FakeDevice silent() { return FakeDevice{}; }

// Tests build portList by hand instead of enumerating it, run the scan, and then compare the
// fake's call log and the context with what the passes should leave. The order of the listed()
// calls matters, since it sets the order in which a pass takes the ports.
class PortScanTest : public PortsTest {
 protected:
  // The base fixture starts at 5.2, where a failed search goes on to the fixed-name scan. That
  // scan adds its own calls and replaces the entries in portList, so tests of the four passes need
  // a version that leaves it out.
  PortScanTest() { system.setOsVersion({6, 0}); }  // no fixed-name scan unless asked

  // An enumerated entry: not open, eligible, rates unset.
  PortEntry& listed(std::u16string name, std::u16string driverKey = u"Drivers\\BuiltIn\\Serial2") {
    // The default key, ending in Serial2, keeps the entry in passes 1 and 2, while one ending in
    // Serial3 or Serial5 moves it to the Bluetooth-class passes 3 and 4. The key also marks a port
    // as USB, which changes when it is closed.
    auto entry = std::make_unique<PortEntry>();
    entry->deviceName = std::move(name);
    entry->driverKey = std::move(driverKey);
    return append(std::move(entry));
  }

  void scan() {
    scanPorts(*context);
    EXPECT_EQ(waitCursor.shown.load(), 0) << "wait cursor not restored";
  }

  // The rates written by rate trials on the named port, in order.
  std::vector<std::string> ratesTried() const {
    std::vector<std::string> tried;
    for (const auto& call : serial.calls({"set "})) {
      if (call.find(" 9600 8 0 0") == std::string::npos || !tried.empty()) tried.push_back(call);
    }
    return tried;
  }

  bool sentinel() const {
    return context->portName() == kSentinelPortName && context->baudRate == kSentinelBaudRate;
  }
};

TEST_F(PortScanTest, ActiveReceptionSkipsTheWholeScan) {
  // The listed device would be found at 4800, so an empty call log shows that the scan returned
  // before touching a port, not that it had nothing to try.
  serial.addDevice(u"COM1:", FakeDevice::receiver(4800));
  listed(u"COM1:");
  context->receptionState = kReceptionStarted;
  context->setPortName(u"COM7:");

  scanPorts(*context);

  EXPECT_TRUE(serial.calls().empty());
  EXPECT_EQ(waitCursor.shows.load(), 0);
  EXPECT_EQ(context->portName(), u"COM7:");
}

TEST_F(PortScanTest, OneReceiverFullCallOrder) {
  auto receiver = FakeDevice::receiver(9600);
  serial.addDevice(u"COM1:", receiver);
  listed(u"COM1:");

  scan();

  auto calls = serial.calls();
  Calls expected = {// pass 1: quick probe
                    "open COM1: share=0 attr=0", "timeouts COM1: 1000 0 1000 0 0",
                    "get COM1:", "set COM1: 9600 8 0 0", "purge COM1: 15", "read COM1: 10 -> 10",
                    // pass 2 at 38400: miss
                    "close COM1:", "open COM1: share=1 attr=0", "timeouts COM1: 3000 0 3000 0 3000",
                    "get COM1:", "set COM1: 38400 8 0 0", "purge COM1: 15", "read COM1: 999 -> 999",
                    "close COM1:",
                    // pass 2 at 9600: hit, then the reception test
                    "open COM1: share=1 attr=0", "timeouts COM1: 3000 0 3000 0 3000",
                    "get COM1:", "set COM1: 9600 8 0 0", "purge COM1: 15", "read COM1: 999 -> 999",
                    "read COM1: 60 -> 60"};
  // The hit starts a reader that may add calls of its own, so only the first 21 are compared. The
  // size check comes first because resize would otherwise pad a short log with empty strings.
  ASSERT_GE(calls.size(), expected.size());
  calls.resize(expected.size());
  EXPECT_EQ(calls, expected);
  EXPECT_TRUE(context->readerRunning());
  EXPECT_EQ(context->portName(), u"COM1:");
  EXPECT_EQ(context->baudRate.load(), 9600);
  EXPECT_EQ(waitCursor.shows.load(), 1);
}

TEST_F(PortScanTest, RatesOuterEntriesInner) {
  serial.addDevice(u"COM1:", FakeDevice::noisy());
  serial.addDevice(u"COM2:", FakeDevice::receiver(4800));
  listed(u"COM1:");
  listed(u"COM2:");

  scan();

  // The first two writes are the quick probes of pass 1. After them each rate goes to both ports
  // before the next rate begins, so COM2: is hit at 4800, the third rate, just after COM1: has
  // missed it.
  EXPECT_EQ(serial.calls({"set "}),
            (Calls{"set COM1: 9600 8 0 0", "set COM2: 9600 8 0 0", "set COM1: 38400 8 0 0",
                   "set COM2: 38400 8 0 0", "set COM1: 9600 8 0 0", "set COM2: 9600 8 0 0",
                   "set COM1: 4800 8 0 0", "set COM2: 4800 8 0 0"}));
  EXPECT_EQ(context->portName(), u"COM2:");
  EXPECT_EQ(context->baudRate.load(), 4800);
  auto& found = *context->portList->next;
  EXPECT_EQ(context->activePort.load(), &found);
  EXPECT_EQ(found.baud, 4800);
  EXPECT_EQ(found.dataBits, 8u);
  EXPECT_EQ(context->portList->handle, platform::kInvalidPort);
  EXPECT_EQ(serial.openHandles(), 1u);
}

TEST_F(PortScanTest, NoisyPortIsTriedAtAllEightRatesThenTheSentinelIsSet) {
  serial.addDevice(u"COM1:", FakeDevice::noisy());
  listed(u"COM1:");
  context->setPortName(u"COM9:");

  scan();

  Calls rates;
  for (auto rate : scanBaudRates) rates.push_back("set COM1: " + std::to_string(rate) + " 8 0 0");
  // Nine writes are logged for the port: the quick probe at 9600 and then one for each of the
  // eight scan rates. Dropping the first lets the rest be compared with scanBaudRates in order.
  auto sets = serial.calls({"set "});
  sets.erase(sets.begin());  // the quick probe
  EXPECT_EQ(sets, rates);
  EXPECT_TRUE(sentinel());
  EXPECT_FALSE(context->readerRunning());
  EXPECT_EQ(serial.openHandles(), 0u);
}

TEST_F(PortScanTest, SilentPortIsNotRateTriedAndIsClosedAtTheEnd) {
  serial.addDevice(u"COM1:", silent());
  serial.addDevice(u"COM2:", silent());
  listed(u"COM1:");
  listed(u"COM2:", u"Drivers\\USB\\Serial");

  scan();

  EXPECT_EQ(serial.calls({"read"}), (Calls{"read COM1: 10 -> 0", "read COM2: 10 -> 0"}));
  EXPECT_EQ(context->portList->handle, platform::kInvalidPort);
  EXPECT_NE(context->portList->next->handle, platform::kInvalidPort) << "USB ports stay open";
  EXPECT_TRUE(sentinel());
}

TEST_F(PortScanTest, EmptyListFallsBackAtOnce) {
  context->setPortName(u"COM9:");
  scan();
  EXPECT_TRUE(serial.calls().empty());
  EXPECT_TRUE(sentinel());
  EXPECT_EQ(waitCursor.shows.load(), 1);
}

// Each row gives a reason for passing over a port that would otherwise be found at 4800. The
// BTIBserial key also ends in Serial3, so that row shows the exclusion winning over the Bluetooth
// class.
struct SkipCase {
  const char* name;
  const char16_t* driverKey;
  std::uint8_t eligible;
  bool alreadyOpen;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class SkippedEntries : public PortScanTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkippedEntries, AreNeverOpened) {
  serial.addDevice(u"COM1:", FakeDevice::receiver(4800));
  auto& entry = listed(u"COM1:", GetParam().driverKey);
  entry.eligible = GetParam().eligible;
  if (GetParam().alreadyOpen) entry.handle = serial.open(u"COM1:", platform::kShareRead, 0);
  // The open that prepares the alreadyOpen row is in the log too and would fail the check below if
  // it stayed.
  serial.clearCalls();

  scan();

  EXPECT_TRUE(serial.calls({"open", "read"}).empty());
  EXPECT_FALSE(context->readerRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SkippedEntries,
    ::testing::Values(SkipCase{"ineligible", u"Drivers\\BuiltIn\\Serial2", 0, false},
                      SkipCase{"btobExcluded", u"Drivers\\BTOBserial", 1, false},
                      SkipCase{"btibExcludedThoughBluetoothClass", u"Drivers\\BTIBserial\\Serial3",
                               1, false},
                      SkipCase{"asicExcluded", u"Drivers\\ASIC5_BTUR", 1, false},
                      SkipCase{"alreadyOpenNotBluetooth", u"", 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortScanTest, BluetoothClassPortsComeAfterTheOthers) {
  serial.addDevice(u"COM1:", FakeDevice::noisy());
  serial.addDevice(u"COM2:", FakeDevice::noisy());
  listed(u"COM1:", u"Drivers\\BuiltIn\\Serial3");
  listed(u"COM2:");

  scan();

  auto opens = serial.calls({"open"});
  ASSERT_GE(opens.size(), 3u);
  // COM2: is second in the list yet opened first, because the key of COM1: ends in Serial3.
  EXPECT_EQ(opens[0], "open COM2: share=0 attr=0");
  EXPECT_EQ(opens[1], "open COM2: share=1 attr=0");
  EXPECT_EQ(std::count(opens.begin(), opens.end(), "open COM1: share=0 attr=0"), 0);
  auto firstBluetooth = std::find(opens.begin(), opens.end(), "open COM1: share=1 attr=0");
  ASSERT_NE(firstBluetooth, opens.end());
  // With no open of COM2: after the first open of COM1:, the passes for the two classes run one
  // after the other and are not interleaved by rate.
  EXPECT_TRUE(std::none_of(firstBluetooth, opens.end(),
                           [](const std::string& o) { return o.starts_with("open COM2:"); }));
  EXPECT_EQ(context->portList->bluetooth, 1);
  EXPECT_EQ(context->portList->next->bluetooth, 0);
}

TEST_F(PortScanTest, BluetoothPassesKeepTheOpenPortAndSetTimeoutsAtTheFirstRateOnly) {
  auto device = FakeDevice::receiver(4800);
  serial.addDevice(u"COM1:", device);
  listed(u"COM1:", u"Drivers\\BuiltIn\\Serial3");

  scan();

  auto calls = serial.calls();
  // Pass 2 differs: it closes the probe's handle before its first trial, then writes the time-outs
  // and purges at every rate. Code shared between the two passes has to keep these differences.
  Calls expected = {// pass 3: quick probe with read sharing
                    "open COM1: share=1 attr=0", "timeouts COM1: 1000 0 1000 0 0",
                    "get COM1:", "set COM1: 9600 8 0 0", "purge COM1: 15", "read COM1: 10 -> 10",
                    // pass 4 at 38400: the port is still open; no purge
                    "timeouts COM1: 3000 0 3000 0 3000", "get COM1:", "set COM1: 38400 8 0 0",
                    "read COM1: 999 -> 999", "close COM1:",
                    // at 9600: opened again, no time-outs
                    "open COM1: share=1 attr=0", "get COM1:", "set COM1: 9600 8 0 0",
                    "read COM1: 999 -> 999", "close COM1:",
                    // at 4800: hit
                    "open COM1: share=1 attr=0", "get COM1:", "set COM1: 4800 8 0 0",
                    "read COM1: 999 -> 999", "read COM1: 60 -> 60"};
  ASSERT_GE(calls.size(), expected.size());
  calls.resize(expected.size());
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(context->portName(), u"COM1:");
  EXPECT_EQ(context->baudRate.load(), 4800);
}

TEST_F(PortScanTest, ShortReadsAreMissedByPassTwoButFoundByPassFour) {
  FakeDevice bursts;
  // Both ports carry the same text in 100-byte pieces, so the different outcomes come from the
  // pass that reads them and not from the data.
  bursts.otherRates = shortReads(nmeaText());
  serial.addDevice(u"COM1:", bursts);
  serial.addDevice(u"COM2:", bursts);
  listed(u"COM1:");
  listed(u"COM2:", u"Drivers\\BuiltIn\\Serial5");

  scan();

  EXPECT_EQ(context->portName(), u"COM2:");
  EXPECT_EQ(context->baudRate.load(), 38400);
  // One quick probe and eight rate trials make nine writes on COM1:, so pass 2 used up every rate
  // there before pass 4 hit COM2: at 38400, its first rate.
  EXPECT_EQ(serial.calls({"set COM1:"}).size(), 1u + scanBaudRates.size());
}

// Receivers that mix binary messages into NMEA send zero bytes.
TEST_F(PortScanTest, NmeaBehindAZeroByteIsSeen) {
  // 200 bytes of noise and 799 of NMEA make 999, the size of one rate-trial read. The zero at
  // offset 150 lies before the NMEA text, so a search that took the buffer for a zero-terminated
  // string would stop there and miss it.
  Bytes text = noiseBytes(200);
  text[150] = 0;
  auto nmea = nmeaText();
  text.insert(text.end(), nmea.begin(), nmea.begin() + 799);
  FakeDevice device;
  device.otherRates = Feed::stream(text);
  serial.addDevice(u"COM1:", device);
  listed(u"COM1:");

  scan();

  EXPECT_EQ(context->portName(), u"COM1:");
  EXPECT_EQ(context->baudRate.load(), scanBaudRates.front());
  EXPECT_TRUE(context->readerRunning());
}

TEST_F(PortScanTest, UsbPortWhoseWriteFailsStaysOpenUntilTheNextRateReopensIt) {
  auto device = FakeDevice::noisy();
  device.failSetAtRates = {38400};
  serial.addDevice(u"COM1:", device);
  listed(u"COM1:", u"Drivers\\USB\\CDC");

  scan();

  auto calls = serial.calls();
  auto failedWrite = std::find(calls.begin(), calls.end(), "set COM1: 38400 8 0 0");
  ASSERT_NE(failedWrite, calls.end());
  // No read follows the refused write at 38400; the next two calls already belong to the reopening
  // for the next rate.
  EXPECT_EQ(Calls(failedWrite + 1, failedWrite + 3),
            (Calls{"close COM1:", "open COM1: share=1 attr=0"}));
  EXPECT_NE(context->portList->handle, platform::kInvalidPort);
  EXPECT_EQ(serial.openHandles(), 1u);
}

TEST_F(PortScanTest, HitClosesTheOtherPortsUnlessUsb) {
  serial.addDevice(u"COM1:", FakeDevice::noisy());
  serial.addDevice(u"COM2:", silent());
  serial.addDevice(u"COM3:", FakeDevice::receiver(38400));
  listed(u"COM1:", u"Drivers\\USB\\A");
  listed(u"COM2:");
  listed(u"COM3:");

  scan();

  EXPECT_EQ(context->portName(), u"COM3:");
  auto& usb = *context->portList;
  EXPECT_NE(usb.handle, platform::kInvalidPort);
  EXPECT_EQ(usb.next->handle, platform::kInvalidPort);
  // COM1: stays open because its key marks it as USB, and COM3: because it is the hit.
  EXPECT_EQ(serial.openHandles(), 2u);
}

TEST_F(PortScanTest, FailedStartAfterAHitEndsTheScan) {
  // At 5.2 a scan that went on after the failed start would reach the fixed-name scan and show an
  // open of COM4: in the log. At 6.0 that check would prove nothing.
  system.setOsVersion({5, 2});
  FakeDevice device = FakeDevice::noisy();
  // 150 bytes of noise and 849 of NMEA fill the 999-byte trial read exactly, and the feed plays
  // them once. The trial is therefore a hit, but nothing is left for the reception test that
  // follows, and the start fails.
  Bytes once = noiseBytes(150);
  auto nmea = nmeaText();
  once.insert(once.end(), nmea.begin(), nmea.begin() + 849);
  device.feedByRate[38400] = Feed::once({once});
  serial.addDevice(u"COM1:", device);
  serial.addDevice(u"COM2:", FakeDevice::receiver(9600));
  listed(u"COM1:");
  listed(u"COM2:");
  context->setPortName(u"COM8:");

  scan();

  EXPECT_EQ(context->receptionState.load(), kReceptionIdle);
  // A failed start stores neither the name of the hit nor the sentinel, so the earlier name
  // survives.
  EXPECT_EQ(context->portName(), u"COM8:");
  EXPECT_FALSE(context->readerRunning());
  EXPECT_NE(context->portList->handle, platform::kInvalidPort);
  EXPECT_TRUE(serial.calls({"set COM2: 9600 8 0 0"}).size() == 1) << "no trial after the hit";
  EXPECT_TRUE(serial.calls({"open COM4:"}).empty()) << "no fixed-name scan";
}

struct VersionCase {
  std::uint32_t major;
  std::uint32_t minor;
  bool fixedNames;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.major << "." << c.minor; }

class VersionGate : public PortScanTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionGate, FixedNameScanOnlyFromFivePointTwo) {
  system.setOsVersion({GetParam().major, GetParam().minor});
  serial.addDevice(u"COM1:", FakeDevice::noisy());
  serial.addDevice(u"COM12:", FakeDevice::noisy());
  listed(u"COM12:");
  listed(u"COM13:", u"Drivers\\USB\\X");
  serial.addDevice(u"COM13:", silent());

  scan();

  auto fixedOpens = serial.calls({"open COM1: share=0 attr=4"});
  EXPECT_EQ(fixedOpens.size(), GetParam().fixedNames ? 8u : 0u);
  EXPECT_TRUE(sentinel());
  if (GetParam().fixedNames) {
    // The fixed-name scan leaves entries of its own in the list: the enumerated COM12: and COM13:
    // are gone, even though COM13: is USB and would otherwise stay open.
    EXPECT_EQ(listedNames(), (std::vector<std::u16string>{u"COM1:"}));
    EXPECT_EQ(context->portList->baud, 14400);
  } else {
    EXPECT_EQ(listedNames(), (std::vector<std::u16string>{u"COM12:", u"COM13:"}));
    EXPECT_EQ(context->portList->handle, platform::kInvalidPort);
    EXPECT_NE(context->portList->next->handle, platform::kInvalidPort);
  }
}

// The gate is not a plain lower bound on the version: 5.2 and 6.2 run the fixed-name scan, while
// 6.0 and 7.1, both later than 5.2, do not.
INSTANTIATE_TEST_SUITE_P(Versions, VersionGate,
                         ::testing::Values(VersionCase{4, 21, false}, VersionCase{5, 0, false},
                                           VersionCase{5, 1, false}, VersionCase{5, 2, true},
                                           VersionCase{6, 0, false}, VersionCase{6, 2, true},
                                           VersionCase{7, 1, false}, VersionCase{0, 5, false}));

TEST_F(PortScanTest, FixedNameScanSuccessEndsTheScanWithItsNames) {
  system.setOsVersion({5, 2});
  // COM4: is not in the list, so only the fixed-name scan can find it, after the noisy COM12: has
  // missed at every rate.
  serial.addDevice(u"COM4:", FakeDevice::receiver(9600));
  serial.addDevice(u"COM12:", FakeDevice::noisy());
  listed(u"COM12:");

  scan();

  EXPECT_EQ(context->portName(), u"COM4:");
  EXPECT_EQ(context->baudRate.load(), 9600);
  EXPECT_TRUE(context->readerRunning());
  EXPECT_EQ(serial.openHandles(), 1u) << "the enumerated entries' ports were released";
}

}  // namespace
}  // namespace veltrana::testing

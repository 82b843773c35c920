// The connection procedure: first try, GPS Intermediate Driver, enumeration
// and scans, and what repeated connects leave behind.
#include "ports/connection.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/registry_file.h"
#include "ports_fixture.h"

namespace veltrana::testing {
namespace {

using platform::nmeaText;

constexpr std::u16string_view kIntermediateDriver =
    u"System\\CurrentControlSet\\GPS Intermediate Driver";
constexpr std::u16string_view kMultiplexer =
    u"System\\CurrentControlSet\\GPS Intermediate Driver\\Multiplexer";

// A receiver heard at whatever rate the port is set to.
FakeDevice receiverAtAnyRate() {
  FakeDevice device;
  device.otherRates = Feed::stream(nmeaText());
  return device;
}

// Runs the connection procedure on the fake devices and in-memory registry of PortsTest. Version
// 6.0 is the default because it leaves out the fixed-name scan; tests that need that scan or the
// intermediate driver's keys set another version before connecting.
class ConnectionTest : public PortsTest {
 protected:
  ConnectionTest() { system.setOsVersion({6, 0}); }

  // The key decides what happens after a miss: a port under a USB driver key stays open until the
  // next connect or the context's destruction, while one with another key is closed during the
  // search.
  void addDriver(std::u16string subkey, std::u16string name, std::u16string key) {
    auto path = u"Drivers\\Active\\" + subkey;
    registry.setText(path, u"Name", name);
    registry.setText(path, u"Key", key);
  }
  // Passing nullopt leaves the driver enabled with no DriverInterface value, the state in which
  // the procedure has no multiplexer name to open.
  void enableIntermediateDriver(std::optional<std::u16string> driverInterface) {
    registry.setNumberValue(kIntermediateDriver, u"IsEnabled", 1);
    if (driverInterface) registry.setText(kMultiplexer, u"DriverInterface", *driverInterface);
  }
  // Empty both when the value is absent and when its stored bytes do not form a number, as in the
  // isEnabledTooLong row.
  std::optional<std::uint32_t> isEnabled() const {
    return registry.number(kIntermediateDriver, u"IsEnabled");
  }
  // Goes through the shared cleanup checks after every run, so each test also proves that registry
  // keys are closed and the wait cursor is balanced, whether or not a receiver was found.
  void connect() {
    connectReceiver(*context);
    EXPECT_EQ(registry.openKeys(), 0u) << "a registry key was left open";
    EXPECT_EQ(waitCursor.shown.load(), 0);
  }
  bool connectedTo(std::u16string_view name, std::int32_t baud) const {
    return context->readerRunning() && context->portName() == name && context->baudRate == baud;
  }
  bool notConnected() const {
    return !context->readerRunning() && context->portName() == kSentinelPortName &&
           context->baudRate == kSentinelBaudRate;
  }
};

TEST_F(ConnectionTest, ResetComesFirst) {
  // Leftovers of an earlier connection. No device is added, so the search finds nothing and the
  // values checked below can only come from the reset.
  context->setPortName(u"COM5:");
  context->baudRate = 4800;
  context->linkStatus = kLinkStalled;
  context->badChecksumSeen = 1;

  connect();

  EXPECT_TRUE(notConnected());
  EXPECT_EQ(context->linkStatus.load(), kLinkNotConnected);
  EXPECT_EQ(context->badChecksumSeen.load(), 0);
}

TEST_F(ConnectionTest, ACancelledSearchTriesNoRateAndNoFixedName) {
  // 5.2 turns the fixed-name scan on; under the fixture's 6.0, COM2: would stay unopened even
  // without the cancel.
  system.setOsVersion({5, 2});
  addDriver(u"D", u"COM5:", u"K");
  serial.addDevice(u"COM5:", receiverAtAnyRate());
  serial.addDevice(u"COM2:", receiverAtAnyRate());
  // Requested before connect() starts, so the reset at its beginning must not clear the request.
  context->cancelSearch();

  connect();

  EXPECT_TRUE(notConnected());
  // Only the quick probe may still open COM5:, exclusively; a rate trial would
  // reopen it shared, and the fixed names would reach COM2:.
  EXPECT_EQ(serial.calls({"open COM5:"}), std::vector<std::string>{"open COM5: share=0 attr=0"});
  EXPECT_TRUE(serial.calls({"open COM2:"}).empty());
  EXPECT_EQ(serial.openHandles(), 0u);
}

TEST_F(ConnectionTest, FirstTryOnTheSentinelPortKeepsTheSentinelName) {
  auto device = receiverAtAnyRate();
  serial.addDevice(u"COM30:", device);
  addDriver(u"D", u"COM5:", u"K");
  serial.addDevice(u"COM5:", device);

  connect();

  EXPECT_TRUE(connectedTo(u"COM30:", 5600));
  auto calls = serial.calls();
  Calls expected = {"open COM30: share=0 attr=4", "read COM30: 999 -> 999",
                    "get COM30:", "set COM30: 5600 8 0 0", "read COM30: 60 -> 60"};
  // Only the first five calls are compared, since the running reader may already have logged more
  // reads. A shorter log is padded with empty strings and fails the comparison instead of being
  // read past its end.
  calls.resize(expected.size());
  EXPECT_EQ(calls, expected);
  EXPECT_TRUE(serial.calls({"open COM5:"}).empty()) << "no enumeration after a first-try success";
  // The port tried first is the head of the list, and the active port refers to that same entry,
  // not to a copy.
  EXPECT_EQ(context->activePort.load(), context->portList.get());
}

TEST_F(ConnectionTest, FirstTryPortWithoutNmeaGetsASecondTestThenTheScanRuns) {
  serial.addDevice(u"COM30:", FakeDevice::noisy());
  serial.addDevice(u"COM5:", FakeDevice::receiver(4800));
  addDriver(u"D", u"COM5:", u"Drivers\\BuiltIn\\Serial2");

  connect();

  auto first = serial.calls({"open COM30:", "read COM30:", "close COM30:"});
  // At least an open, the first test's read, one read of the second test and a close; the indexing
  // below relies on this.
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first[0], "open COM30: share=0 attr=4");
  EXPECT_EQ(first[1], "read COM30: 999 -> 999");
  // With close as the last logged call, the later scan cannot have opened COM30: again.
  EXPECT_EQ(first.back(), "close COM30:");
  // The second test spends its whole budget on the noise before giving up.
  std::size_t tested = 0;
  // Skips the open and the first read at the front and the close at the back. The number after the
  // arrow is the count delivered, so "read COM30: 60 -> 60" adds 60, however the second test
  // splits its reads.
  for (std::size_t i = 2; i + 1 < first.size(); ++i) {
    tested += std::stoul(first[i].substr(first[i].find("-> ") + 3));
  }
  EXPECT_EQ(tested, 999u);
  EXPECT_TRUE(connectedTo(u"COM5:", 4800));
  EXPECT_EQ(listedNames(), (std::vector<std::u16string>{u"COM30:", u"COM5:"}));
}

TEST_F(ConnectionTest, MultiplexerPortThatTalksEndsTheSearch) {
  system.setOsVersion({5, 0});
  enableIntermediateDriver(u"GPD0:");
  serial.addDevice(u"GPD0:", receiverAtAnyRate());
  // A working receiver the enumeration would find; its absence from the opens below shows that the
  // search stopped at the multiplexer.
  addDriver(u"D", u"COM5:", u"K");
  serial.addDevice(u"COM5:", FakeDevice::receiver(4800));

  connect();

  EXPECT_TRUE(connectedTo(u"GPD0:", 5600));
  EXPECT_EQ(serial.calls({"open"}),
            (Calls{"open COM30: share=0 attr=4 fail", "open GPD0: share=0 attr=0"}));
  EXPECT_EQ(isEnabled(), 1u);
  // A multiplexer that talks keeps its switch as it was, without even a rewrite of the same value.
  EXPECT_EQ(registry.writes(), 0u);
}

// One registry state that must not end at the multiplexer. The registry function fills the fake
// registry before connecting; an empty isEnabledAfter means no readable number is there
// afterwards.
struct FallThroughCase {
  const char* name;
  platform::OsVersion version;
  std::function<void(platform::MemoryRegistry&)> registry;
  bool multiplexerTried;
  std::optional<std::uint32_t> isEnabledAfter;
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the row's name instead of
// the struct's raw bytes.
void PrintTo(const FallThroughCase& c, std::ostream* os) { *os << c.name; }

class IntermediateDriverFallThrough : public ConnectionTest,
                                      public ::testing::WithParamInterface<FallThroughCase> {};

TEST_P(IntermediateDriverFallThrough, EndsInTheEnumerationAndScan) {
  const auto& c = GetParam();
  system.setOsVersion(c.version);
  c.registry(registry);
  FakeDevice mute;
  // Sixty bytes with no sentence in them: the port opens and delivers data, yet fails the test for
  // NMEA.
  mute.otherRates = Feed::once({Bytes(60, 'x')});
  serial.addDevice(u"GPD0:", mute);
  serial.addDevice(u"COM5:", FakeDevice::receiver(4800));
  addDriver(u"D", u"COM5:", u"K");

  connect();

  auto opens = serial.calls({"open"});
  ASSERT_GE(opens.size(), 2u);
  // The first open is the failed try of COM30:, so the second shows which way the search went.
  // Comparing two truth values checks both directions: GPD0: must come here when expected and must
  // not when not.
  EXPECT_EQ(opens[1] == "open GPD0: share=0 attr=0", c.multiplexerTried);
  EXPECT_EQ(isEnabled(), c.isEnabledAfter);
  EXPECT_TRUE(connectedTo(u"COM5:", 4800));
}

// Does the work of enableIntermediateDriver for the rows, which are built outside the fixture and
// receive only the registry.
void enabledWith(platform::MemoryRegistry& r, std::u16string_view driverInterface) {
  r.setNumberValue(kIntermediateDriver, u"IsEnabled", 1);
  r.setText(kMultiplexer, u"DriverInterface", driverInterface);
}

// The rows fall into two groups. Below version 5, or with IsEnabled not exactly 1, the multiplexer
// is skipped and the value stays untouched. With IsEnabled 1 but a multiplexer that is silent,
// unnamed or named by 128 characters, the procedure writes 0 so that later runs skip it.
INSTANTIATE_TEST_SUITE_P(
    Rows, IntermediateDriverFallThrough,
    ::testing::Values(
        FallThroughCase{.name = "versionFourReadsNoKey",
                        .version = {4, 21},
                        .registry = [](auto& r) { enabledWith(r, u"GPD0:"); },
                        .multiplexerTried = false,
                        .isEnabledAfter = 1u},
        FallThroughCase{.name = "keyMissing",
                        .version = {5, 0},
                        .registry = [](auto&) {},
                        .multiplexerTried = false,
                        .isEnabledAfter = std::nullopt},
        FallThroughCase{
            .name = "isEnabledMissing",
            .version = {5, 0},
            .registry = [](auto& r) { r.setText(kMultiplexer, u"DriverInterface", u"GPD0:"); },
            .multiplexerTried = false,
            .isEnabledAfter = std::nullopt},
        FallThroughCase{.name = "isEnabledZero",
                        .version = {5, 0},
                        .registry =
                            [](auto& r) {
                              enabledWith(r, u"GPD0:");
                              // Overwrites the 1 from enabledWith, leaving a valid DriverInterface
                              // so that IsEnabled alone decides the row.
                              r.setNumberValue(kIntermediateDriver, u"IsEnabled", 0);
                            },
                        .multiplexerTried = false,
                        .isEnabledAfter = 0u},
        FallThroughCase{.name = "isEnabledTwo",
                        .version = {5, 0},
                        .registry =
                            [](auto& r) {
                              enabledWith(r, u"GPD0:");
                              // Nonzero is not enough: 2 must neither enable the multiplexer nor
                              // be changed to 0.
                              r.setNumberValue(kIntermediateDriver, u"IsEnabled", 2);
                            },
                        .multiplexerTried = false,
                        .isEnabledAfter = 2u},
        FallThroughCase{.name = "isEnabledTooLong",
                        .version = {5, 0},
                        .registry =
                            [](auto& r) {
                              enabledWith(r, u"GPD0:");
                              // The first four bytes, read as little-endian, are 1. Code that cut
                              // the value to four bytes would take it as enabled and open GPD0:,
                              // which this row rules out.
                              r.setBytes(kIntermediateDriver, u"IsEnabled", {1, 0, 0, 0, 0, 0});
                            },
                        .multiplexerTried = false,
                        .isEnabledAfter = std::nullopt},
        FallThroughCase{.name = "multiplexerSilentIsDisabled",
                        .version = {5, 0},
                        .registry = [](auto& r) { enabledWith(r, u"GPD0:"); },
                        .multiplexerTried = true,
                        .isEnabledAfter = 0u},
        FallThroughCase{
            .name = "driverInterfaceMissingIsDisabled",
            .version = {6, 0},
            .registry = [](auto& r) { r.setNumberValue(kIntermediateDriver, u"IsEnabled", 1); },
            .multiplexerTried = false,
            .isEnabledAfter = 0u},
        FallThroughCase{.name = "driverInterfaceTooLongIsDisabled",
                        .version = {5, 2},
                        .registry = [](auto& r) { enabledWith(r, std::u16string(128, u'G')); },
                        .multiplexerTried = false,
                        .isEnabledAfter = 0u}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, MissingDriverInterfaceLeavesAnEmptyNamedHeadAmongTheCandidates) {
  system.setOsVersion({5, 0});
  enableIntermediateDriver(std::nullopt);
  addDriver(u"D", u"COM5:", u"K");
  serial.addDevice(u"COM5:", FakeDevice::noisy());

  connect();

  EXPECT_EQ(listedNames(), (std::vector<std::u16string>{u"", u"COM5:"}));
  // The name between the two spaces is empty, so this prefix picks out just the opens of the
  // unnamed head. It is tried twice, and both opens fail.
  EXPECT_EQ(serial.calls({"open  "}),
            (Calls{"open  share=0 attr=0 fail", "open  share=0 attr=0 fail"}));
  EXPECT_EQ(isEnabled(), 0u);
  EXPECT_TRUE(notConnected());
}

// Later runs must go straight to the enumeration: the switch is saved to the
// registry file, not only changed in memory.
TEST_F(ConnectionTest, DisabledIntermediateDriverStaysDisabledInTheRegistryFile) {
  // The process id keeps test programs running at the same time from sharing the file.
  auto file = std::filesystem::temp_directory_path() /
              ("veltrana-ports-gpsid-" + std::to_string(::getpid()) + ".reg");
  std::ofstream(file, std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\GPS Intermediate "
         "Driver]\r\n"
         "\"IsEnabled\"=dword:00000001\r\n";
  platform::FileRegistry fileRegistry;
  ASSERT_TRUE(fileRegistry.loadFile(file));
  services.registry = &fileRegistry;
  // Built after services points at the file registry, and declared after that registry so that it
  // is destroyed first. The fixture's connect() would use the other context.
  ReceiverContext onFile(services);
  system.setOsVersion({5, 2});

  connectReceiver(onFile);

  // A fresh registry object sees only what reached the disk; asking fileRegistry would also pass
  // for a change held in memory.
  platform::FileRegistry reloaded;
  ASSERT_TRUE(reloaded.loadFile(file));
  EXPECT_EQ(reloaded.readNumber(kIntermediateDriver, u"IsEnabled"), 0u);
  std::filesystem::remove(file);
}

TEST_F(ConnectionTest, MultiplexerThatFailsTheRepeatedTestIsLeftWithoutAReader) {
  system.setOsVersion({5, 0});
  enableIntermediateDriver(u"GPD0:");
  auto nmea = nmeaText();
  FakeDevice once;
  // Enough for one successful test and no more: the repeated test gets no data, so the multiplexer
  // counts as failed and is disabled.
  once.otherRates = Feed::once({Bytes(nmea.begin(), nmea.begin() + 60)});
  serial.addDevice(u"GPD0:", once);

  connect();

  EXPECT_EQ(isEnabled(), 0u);
  EXPECT_TRUE(notConnected());
  EXPECT_EQ(context->receptionState.load(), kReceptionIdle);
  EXPECT_EQ(serial.openHandles(), 0u) << "the scan's end closes the idle multiplexer port";
}

TEST_F(ConnectionTest, NothingFoundLeavesTheSentinel) {
  // Neither key is a USB one, so both ports must be closed after their misses and no handle may
  // remain.
  addDriver(u"D1", u"COM5:", u"K");
  addDriver(u"D2", u"COM6:", u"K");
  serial.addDevice(u"COM5:", FakeDevice::noisy());
  serial.addDevice(u"COM6:", FakeDevice{});

  connect();

  EXPECT_TRUE(notConnected());
  EXPECT_EQ(serial.openHandles(), 0u);
}

TEST_F(ConnectionTest, ReconnectEndsTheEarlierReaderAndFindsTheSamePortAgain) {
  addDriver(u"D", u"COM5:", u"Drivers\\USB\\Serial");
  serial.addDevice(u"COM5:", FakeDevice::receiver(4800));
  connect();
  ASSERT_TRUE(connectedTo(u"COM5:", 4800));
  // The entry's address may come back from the allocator; its handle may not.
  const platform::PortHandle earlier = context->activePort.load()->handle;

  connect();

  EXPECT_TRUE(connectedTo(u"COM5:", 4800));
  EXPECT_NE(context->activePort.load()->handle, earlier);
  EXPECT_EQ(serial.openHandles(), 1u);
  // The old reader must have ended before its handle was closed; a read on the closed handle would
  // be counted here.
  EXPECT_EQ(serial.badHandleUses(), 0u);
}

// With exclusive opens a port left open by the previous attempt (USB ports
// stay open after a miss) can be tried again only if that handle was closed.
TEST_F(ConnectionTest, RetryReachesAPortTheFailedAttemptLeftOpen) {
  addDriver(u"D", u"COM5:", u"Drivers\\USB\\Serial");
  serial.addDevice(u"COM5:", FakeDevice::noisy());
  connect();
  ASSERT_TRUE(notConnected());
  // Confirms the starting point of the test: without a handle left open, the second connect would
  // prove nothing.
  ASSERT_EQ(serial.openHandles(u"COM5:"), 1u);

  // Puts a receiver behind the same name, so the retry succeeds if it can open the port at all.
  serial.addDevice(u"COM5:", FakeDevice::receiver(4800));
  connect();

  EXPECT_TRUE(connectedTo(u"COM5:", 4800));
  EXPECT_TRUE(serial.calls({"open COM5: share=0 attr=0 fail"}).empty());
}

// The connects field is the total number of runs, including the first one that sets the baseline.
struct LeakCase {
  const char* name;
  platform::OsVersion version;
  int connects;
};

void PrintTo(const LeakCase& c, std::ostream* os) { *os << c.name; }

class RepeatedFailedConnects : public ConnectionTest,
                               public ::testing::WithParamInterface<LeakCase> {};

TEST_P(RepeatedFailedConnects, LeaveTheOpenHandleCountWhereItWas) {
  system.setOsVersion(GetParam().version);
  // No DriverInterface goes with it, so the first run also passes through the branch that disables
  // the driver.
  registry.setNumberValue(kIntermediateDriver, u"IsEnabled", 1);
  addDriver(u"D1", u"COM2:", u"Drivers\\BuiltIn\\Serial2");
  addDriver(u"D2", u"COM3:", u"Drivers\\USB\\Serial");
  addDriver(u"D3", u"COM4:", u"Drivers\\BuiltIn\\Serial3");
  // Port number 3 matches COM3: from D2, so the same USB port is named by two registry sources. A
  // second exclusive open while the first handle is still held would show up as a failed open
  // below.
  registry.setNumberValue(u"SOFTWARE\\Widcomm\\BtConfig\\Applications\\A", u"ComPortNumber", 3);
  registry.setText(u"SOFTWARE\\Widcomm\\BtConfig\\Applications\\A", u"Name", u"Generic Serial");
  serial.addDevice(u"COM2:", FakeDevice::noisy());
  serial.addDevice(u"COM3:", FakeDevice::noisy());
  serial.addDevice(u"COM4:", FakeDevice{});
  serial.addDevice(u"COM30:", FakeDevice::noisy());

  connect();
  // The baseline is taken after one run, not before, because the USB port COM3: may stay open
  // after a miss. Later runs may replace that handle but not add to it.
  auto afterFirst = serial.openHandles();
  // Starts at 1 because the baseline run counts: 100 connects means 99 more here.
  for (int i = 1; i < GetParam().connects; ++i) connect();

  EXPECT_EQ(serial.openHandles(), afterFirst);
  EXPECT_TRUE(notConnected());
  EXPECT_TRUE(serial.calls({"open COM3: share=0 attr=0 fail"}).empty());
  context.reset();
  EXPECT_EQ(serial.openHandles(), 0u) << "destruction closes what is left";
}

// Version 5.2 adds the fixed-name scan to the procedure, so the two rows cover the search with and
// without it.
INSTANTIATE_TEST_SUITE_P(Runs, RepeatedFailedConnects,
                         ::testing::Values(LeakCase{"portScan", {6, 0}, 100},
                                           LeakCase{"withFixedNames", {5, 2}, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltrana::testing

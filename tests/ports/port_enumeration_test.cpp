// Candidate list from the registry: sorted insertion, Bluetooth classification
// and the two Bluetooth stacks' port tables.
#include "ports/port_enumeration.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "ports_fixture.h"

namespace veltrana::testing {
namespace {

struct KeyCase {
  const char16_t* driverKey;
  bool bluetooth;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << std::string(std::u16string_view(c.driverKey).begin(),
                     std::u16string_view(c.driverKey).end());
}

class BluetoothKeyTable : public ::testing::TestWithParam<KeyCase> {};

// The first "Serial" decides, with exact case, and the one character after it must be a digit
// other than 2. Serial10 counts because of its 1, and Serial25 does not because of its 2. In
// Drivers\SerialA\Serial3 the first match is followed by A, so the later Serial3 is not
// considered.
TEST_P(BluetoothKeyTable, FirstSerialFollowedByADigitOtherThanTwo) {
  EXPECT_EQ(isBluetoothClassKey(GetParam().driverKey), GetParam().bluetooth);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BluetoothKeyTable,
    ::testing::Values(
        KeyCase{u"", false}, KeyCase{u"Serial", false}, KeyCase{u"Drivers\\BuiltIn\\Serial", false},
        KeyCase{u"Drivers\\BuiltIn\\Serial2", false}, KeyCase{u"Drivers\\BuiltIn\\Serial0", true},
        KeyCase{u"Drivers\\BuiltIn\\Serial1", true}, KeyCase{u"Drivers\\BuiltIn\\Serial3", true},
        KeyCase{u"Drivers\\BuiltIn\\Serial9", true}, KeyCase{u"Drivers\\BuiltIn\\Serial10", true},
        KeyCase{u"Drivers\\BuiltIn\\Serial25", false}, KeyCase{u"Drivers\\BuiltIn\\SerialA", false},
        KeyCase{u"Drivers\\SerialA\\Serial3", false}, KeyCase{u"Drivers\\Serial2\\Serial3", false},
        KeyCase{u"Drivers\\serial3", false}, KeyCase{u"Drivers\\SERIAL3", false},
        KeyCase{u"Drivers\\Serial 3", false}));

// Entries are written "name" or "name#tag"; the tag goes into driverKey so
// equal names can be told apart.
std::unique_ptr<PortEntry> tagged(std::u16string_view text) {
  auto entry = std::make_unique<PortEntry>();
  // "COM5:#new" becomes deviceName "COM5:" with driverKey "new". Without a '#', cut is npos and
  // substr takes the whole text as the name.
  auto cut = text.find(u'#');
  entry->deviceName = text.substr(0, cut);
  if (cut != std::u16string_view::npos) entry->driverKey = text.substr(cut + 1);
  return entry;
}

// The listed entries are appended as they stand and the others then go through insertByDeviceName
// one by one, so the order of the inserted names matters where names are equal.
struct InsertCase {
  const char* name;
  std::vector<std::u16string> listed;  // already in order
  std::vector<std::u16string> inserted;
  std::vector<std::u16string> expected;
};

void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

class InsertTable : public PortsTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(InsertTable, KeepsDeviceNameOrder) {
  for (const auto& text : GetParam().listed) append(tagged(text));
  for (const auto& text : GetParam().inserted) insertByDeviceName(*context, tagged(text));

  std::vector<std::u16string> order;
  for (auto* e = context->portList.get(); e != nullptr; e = e->next.get()) {
    // Writes the entry back in the notation that tagged() reads, so the result can be compared
    // with the expected texts directly.
    order.push_back(e->driverKey.empty() ? e->deviceName : e->deviceName + u"#" + e->driverKey);
  }
  EXPECT_EQ(order, GetParam().expected);
}

// Names compare unit by unit, not by port number: COM10: comes before COM1: because '0' (0x30) is
// less than ':' (0x3A). U+FF21 must sort after 'Z'; as a signed 16-bit value it would be negative
// and come first. Equal names follow two rules: a newcomer equal to the head goes right behind it,
// while one equal to a later entry goes in front of that entry.
INSTANTIATE_TEST_SUITE_P(
    Orders, InsertTable,
    ::testing::Values(
        InsertCase{"intoEmptyList", {}, {u"COM4:"}, {u"COM4:"}},
        InsertCase{"colonSortsAfterDigits",
                   {u"COM30:"},
                   {u"COM1:", u"COM2:", u"COM10:"},
                   {u"COM10:", u"COM1:", u"COM2:", u"COM30:"}},
        InsertCase{"smallerNameBecomesHead", {u"COM5:"}, {u"COM4:"}, {u"COM4:", u"COM5:"}},
        InsertCase{
            "largestGoesLast", {u"COM1:", u"COM2:"}, {u"COM9:"}, {u"COM1:", u"COM2:", u"COM9:"}},
        InsertCase{"prefixSortsFirst", {u"COM1:"}, {u"COM1"}, {u"COM1", u"COM1:"}},
        InsertCase{"emptyNameStaysFirst", {u""}, {u"COM1:", u"A"}, {u"", u"A", u"COM1:"}},
        InsertCase{"lowerCaseAfterUpper", {u"COM1:"}, {u"com1:"}, {u"COM1:", u"com1:"}},
        InsertCase{"unitsCompareUnsigned", {u"COMZ"}, {u"COM\uFF21"}, {u"COMZ", u"COM\uFF21"}},
        InsertCase{"equalToHeadGoesRightAfterIt",
                   {u"COM5:#old", u"COM6:"},
                   {u"COM5:#new"},
                   {u"COM5:#old", u"COM5:#new", u"COM6:"}},
        InsertCase{"equalToLaterEntryGoesInFront",
                   {u"COM1:", u"COM5:#old"},
                   {u"COM5:#new"},
                   {u"COM1:", u"COM5:#new", u"COM5:#old"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The driver keys in list order, the text to look for in them, and the position of the entry that
// should change.
struct MarkCase {
  const char* name;
  std::vector<std::u16string> driverKeys;
  std::u16string text;
  int marked;  // index of the entry made eligible, -1 for none
};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class MarkTable : public PortsTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkTable, MarksOnlyTheFirstEntryWhoseKeyHoldsTheText) {
  for (const auto& key : GetParam().driverKeys) {
    // Entries start out ineligible so that a mark is visible, and they share one device name so
    // that nothing but the driver key can tell them apart.
    append(entryNamed(u"COM4:", 0, key)).eligible = 0;
  }
  markListedPort(*context, GetParam().text);
  int index = 0;
  for (auto* e = context->portList.get(); e != nullptr; e = e->next.get(), ++index) {
    // An index of -1 matches no entry, so every one must still be 0. With an empty list the loop
    // body does not run, and the case shows just that the call copes with no entries.
    EXPECT_EQ(e->eligible, index == GetParam().marked ? 1 : 0) << "entry " << index;
  }
}

// The text is matched as a substring from the head of the list: "Serial1" is found in Serial10 at
// index 0, so the exact Serial1 behind it stays unmarked.
INSTANTIATE_TEST_SUITE_P(
    Texts, MarkTable,
    ::testing::Values(
        MarkCase{"emptyList", {}, u"Serial3", -1},
        MarkCase{"noMatch", {u"Drivers\\Serial4"}, u"Serial3", -1},
        MarkCase{"secondEntry", {u"Drivers\\Serial4", u"Drivers\\Serial3"}, u"Serial3", 1},
        MarkCase{"onlyTheFirstOfTwo", {u"A\\Serial3", u"B\\Serial3"}, u"Serial3", 0},
        MarkCase{
            "substringMatchesSerial10", {u"Drivers\\Serial10", u"Drivers\\Serial1"}, u"Serial1", 0},
        MarkCase{"caseSensitive", {u"Drivers\\serial3"}, u"Serial3", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Fills the fake registry with drivers and Bluetooth port tables, then enumerates. A test sets up
// keys and any existing list entries first, calls enumerate(), and looks at the list afterwards.
class EnumerationTest : public PortsTest {
 protected:
  // std::nullopt leaves a value out altogether, which differs from a value that is present but
  // empty.
  void addDriver(std::u16string subkey, std::optional<std::u16string> name,
                 std::optional<std::u16string> key,
                 std::optional<std::u16string> pnpId = std::nullopt) {
    auto path = u"Drivers\\Active\\" + subkey;
    // Creates the subkey even when no value follows, so a driver without any values is still met
    // by the enumeration.
    registry.addKey(path);
    if (name) registry.setText(path, u"Name", *name);
    if (key) registry.setText(path, u"Key", *key);
    if (pnpId) registry.setText(path, u"PnpId", *pnpId);
  }
  void addWidcommApplication(std::u16string subkey, std::u16string name,
                             std::optional<std::uint32_t> port) {
    auto path = u"SOFTWARE\\Widcomm\\BtConfig\\Applications\\" + subkey;
    registry.setText(path, u"Name", name);
    // Without a number the application is still listed under its name, but has no ComPortNumber
    // value to read.
    if (port) registry.setNumberValue(path, u"ComPortNumber", *port);
  }
  void addMicrosoftPort(std::u16string subkey, std::u16string port) {
    registry.setText(u"SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports\\" + subkey, u"Port", port);
  }
  // deviceName, driverKey and eligible of every listed entry.
  std::vector<std::tuple<std::u16string, std::u16string, int>> listed() const {
    std::vector<std::tuple<std::u16string, std::u16string, int>> rows;
    for (auto* e = context->portList.get(); e != nullptr; e = e->next.get()) {
      rows.emplace_back(e->deviceName, e->driverKey, e->eligible);
    }
    return rows;
  }
  // Tests go through this wrapper so that two rules are checked on every run: each registry key
  // that was opened is closed again, and enumeration makes no serial calls.
  void enumerate() {
    enumeratePorts(*context);
    EXPECT_EQ(registry.openKeys(), 0u) << "a key was left open";
    EXPECT_TRUE(serial.calls().empty()) << "enumeration opened a port";
  }
};

TEST_F(EnumerationTest, ComDriversJoinTheListInOrderWithTheirRegistryFields) {
  // An entry that is in the list before enumeration, as the later expectations show, keeps its
  // place and its fields while the drivers are sorted in around it.
  append(entryNamed(u"COM30:", 5600));
  addDriver(u"Drv1", u"COM2:", u"Drivers\\BuiltIn\\Serial2", u"ACPI\\PNP0501");
  addDriver(u"Drv2", u"COM10:", u"Drivers\\USB\\FTDI", u"");
  addDriver(u"Drv3", u"COM1:", u"Drivers\\BuiltIn\\Serial1");
  addDriver(u"Drv4", u"COMX", u"Drivers\\Other");

  enumerate();

  // COM1: is listed but ineligible, because Serial1 is a Bluetooth class key; Serial2 is the
  // exception and stays eligible. COMX comes last since 'X' sorts after the digits.
  EXPECT_EQ(listed(), (std::vector<std::tuple<std::u16string, std::u16string, int>>{
                          {u"COM10:", u"Drivers\\USB\\FTDI", 1},
                          {u"COM1:", u"Drivers\\BuiltIn\\Serial1", 0},
                          {u"COM2:", u"Drivers\\BuiltIn\\Serial2", 1},
                          {u"COM30:", u"", 1},
                          {u"COMX", u"Drivers\\Other", 1}}));
  std::vector<std::u16string> descriptions;
  for (auto* e = context->portList.get(); e != nullptr; e = e->next.get()) {
    descriptions.push_back(e->description);
    EXPECT_EQ(e->handle, platform::kInvalidPort);
    EXPECT_EQ(e->bluetooth, 0);
    EXPECT_EQ(e->answered, 0);
  }
  // The description is the PnpId where there is one. A missing PnpId (COM1:) and an empty one
  // (COM10:) both fall back to the device name. COM30: has none because the test appended it and
  // enumeration did not fill it in.
  EXPECT_EQ(descriptions,
            (std::vector<std::u16string>{u"COM10:", u"COM1:", u"ACPI\\PNP0501", u"", u"COMX"}));
}

// The name must begin with "COM" in capitals; too short, empty, missing and lower-case names are
// passed over. COM6: comes last to show that the skipped drivers do not end the loop.
TEST_F(EnumerationTest, DriversWhoseNameIsNotComAreSkipped) {
  addDriver(u"A", u"CO", u"K1");
  addDriver(u"B", u"", u"K2");
  addDriver(u"C", std::nullopt, u"K3");
  addDriver(u"D", u"com5:", u"K4");
  addDriver(u"E", u"NMEA1:", u"K5");
  addDriver(u"F", u"COM6:", u"K6");

  enumerate();

  EXPECT_EQ(listedNames(), (std::vector<std::u16string>{u"COM6:"}));
}

TEST_F(EnumerationTest, UnreadableValuesReadAsEmpty) {
  std::u16string tooLong(300, u'x');  // 602 bytes: more than the 512-byte buffer
  addDriver(u"A", u"COM3:", tooLong, tooLong);
  // This name starts with COM but is too long for the buffer, so it reads as empty and the driver
  // is skipped, not listed under a shortened name.
  addDriver(u"B", u"COM4:" + tooLong, u"K");
  // A value read as text ends at its first zero unit.
  registry.setBytes(u"Drivers\\Active\\C", u"Name",
                    {'C', 0, 'O', 0, 'M', 0, '5', 0, ':', 0, 0, 0, 'z', 0});
  // Serial3 makes this entry ineligible, which shows that its key is read normally after the name
  // was cut at the zero.
  registry.setText(u"Drivers\\Active\\C", u"Key", u"Drivers\\Serial3");

  enumerate();

  ASSERT_EQ(listedNames(), (std::vector<std::u16string>{u"COM3:", u"COM5:"}));
  const PortEntry& first = *context->portList;
  // An empty key contains no "Serial" and so cannot be classed as Bluetooth: the entry stays
  // eligible, with its name as the description.
  EXPECT_EQ(first.driverKey, u"");
  EXPECT_EQ(first.description, u"COM3:");
  EXPECT_EQ(first.eligible, 1);
  EXPECT_EQ(first.next->eligible, 0);
}

TEST_F(EnumerationTest, ASubkeyNameThatDoesNotFitIsSkippedWithAWarning) {
  std::vector<std::string> diagnostics;
  // Collects the warnings for as long as the sink is in scope, so it has to exist before
  // enumerate() runs.
  platform::ScopedDiagnosticSink sink(
      [&](std::string_view line) { diagnostics.emplace_back(line); });
  addDriver(u"A", u"COM1:", u"K");
  addDriver(std::u16string(255, u'f'), u"COM2:", u"K");  // fits with its terminator
  addDriver(std::u16string(256, u'n'), u"COM3:", u"K");  // no room for the terminator
  addDriver(std::u16string(4000, u'n'), u"COM4:", u"K");
  addDriver(u"E", u"COM5:", u"Drivers\\Serial5");  // as a --device port, after the file's
  append(entryNamed(u"COM30:", 5600));
  // The same length limit applies to the subkeys of the Bluetooth tables. This one is subkey 0,
  // and the entry added after it must still be read.
  registry.addKey(u"SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports\\" + std::u16string(300, u'p'));
  addMicrosoftPort(u"Later", u"COM5");

  enumerate();

  EXPECT_EQ(listedNames(), (std::vector<std::u16string>{u"COM1:", u"COM2:", u"COM30:", u"COM5:"}));
  // Serial5 on its own would make COM5: ineligible. The 1 can come only from the table entry
  // behind the skipped subkey. COM5: is the last row because '3' sorts before '5'.
  EXPECT_EQ(std::get<2>(listed().back()), 1) << "the later Bluetooth listing still counts";
  // One warning for each skipped subkey: two drivers and one Bluetooth port. The 255-character
  // name causes none. Indexes count from 0 in the order added, so the 256-character name is subkey
  // 2.
  ASSERT_EQ(diagnostics.size(), 3u);
  EXPECT_EQ(diagnostics[0],
            "veltrana: registry: Drivers\\Active: subkey 2 skipped, its name of 256 characters "
            "is longer than 255");
  EXPECT_NE(diagnostics[1].find("subkey 3 skipped, its name of 4000 characters"),
            std::string::npos);
  EXPECT_NE(diagnostics[2].find("Bluetooth\\Serial\\Ports: subkey 0 skipped"), std::string::npos);
}

// The application table names port 3, which would mark the Serial3 entry if it were read. The
// entry staying at 0 shows that enumeration stops when Drivers\Active is missing.
TEST_F(EnumerationTest, MissingActiveDriversLeavesTheListAndReadsNoTable) {
  append(entryNamed(u"COM30:", 5600, u"Drivers\\Serial3")).eligible = 0;
  addWidcommApplication(u"App", u"Generic Serial", 3);

  enumerate();

  EXPECT_EQ(listed(), (std::vector<std::tuple<std::u16string, std::u16string, int>>{
                          {u"COM30:", u"Drivers\\Serial3", 0}}));
}

struct TableCase {
  const char* name;
  std::vector<std::tuple<std::u16string, std::u16string, std::optional<std::uint32_t>>>
      widcomm;  // subkey, Name, ComPortNumber
  // Asks for the Applications key to exist with nothing below it, which is a different case from
  // the key being absent.
  bool widcommKeyWithoutSubkeys;
  std::vector<std::pair<std::u16string, std::u16string>> microsoft;  // subkey, Port
  std::vector<int> eligible;  // of COM1: Serial10, COM2: Serial1, COM3: Serial3, COM4: Serial8
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class BluetoothTables : public EnumerationTest, public ::testing::WithParamInterface<TableCase> {};

// All four drivers have Bluetooth class keys and so start ineligible; any 1 in the result comes
// from a table. The names COM1: to COM4: fix the sorted order, so each position in the expected
// list belongs to a known driver.
TEST_P(BluetoothTables, ReadmitListedSerialInstances) {
  addDriver(u"D1", u"COM1:", u"Drivers\\BuiltIn\\Serial10");
  addDriver(u"D2", u"COM2:", u"Drivers\\BuiltIn\\Serial1");
  addDriver(u"D3", u"COM3:", u"Drivers\\BuiltIn\\Serial3");
  addDriver(u"D4", u"COM4:", u"Drivers\\BuiltIn\\Serial8");
  for (const auto& [subkey, name, port] : GetParam().widcomm) {
    addWidcommApplication(subkey, name, port);
  }
  if (GetParam().widcommKeyWithoutSubkeys)
    registry.addKey(u"SOFTWARE\\Widcomm\\BtConfig\\Applications");
  for (const auto& [subkey, port] : GetParam().microsoft) addMicrosoftPort(subkey, port);

  enumerate();

  std::vector<int> eligible;
  for (auto* e = context->portList.get(); e != nullptr; e = e->next.get()) {
    eligible.push_back(e->eligible);
  }
  EXPECT_EQ(eligible, GetParam().eligible);
}

// A listed number is turned into a "Serial" text and marks the first driver key containing it:
// number 1 marks COM1:, whose key ends in Serial10. Widcomm entries count only under the exact
// name "Generic Serial", so other case or a trailing space rules them out. If the Widcomm key
// exists, even empty, the Microsoft ports are not used, and COM8 leaves Serial8 at 0. From a
// Microsoft port the whole rest after COM is taken, so "COM8:" keeps its colon and matches no key.
INSTANTIATE_TEST_SUITE_P(
    Stacks, BluetoothTables,
    ::testing::Values(
        TableCase{"noTables", {}, false, {}, {0, 0, 0, 0}},
        TableCase{"widcommGenericSerial", {{u"A", u"Generic Serial", 3}}, false, {}, {0, 0, 1, 0}},
        TableCase{
            "widcommOtherApplicationsIgnored",
            {{u"A", u"Headset", 3}, {u"B", u"generic serial", 8}, {u"C", u"Generic Serial ", 8}},
            false,
            {},
            {0, 0, 0, 0}},
        TableCase{"widcommNumberMarksFirstSubstringMatch",
                  {{u"A", u"Generic Serial", 1}},
                  false,
                  {},
                  {1, 0, 0, 0}},
        TableCase{"widcommWithoutNumberMarksNothing",
                  {{u"A", u"Generic Serial", std::nullopt}},
                  false,
                  {},
                  {0, 0, 0, 0}},
        TableCase{"widcommAloneIsConsulted",
                  {{u"A", u"Headset", 3}},
                  false,
                  {{u"P", u"COM8"}},
                  {0, 0, 0, 0}},
        TableCase{
            "widcommKeyWithoutSubkeysHidesMicrosoft", {}, true, {{u"P", u"COM8"}}, {0, 0, 0, 0}},
        TableCase{"microsoftPorts",
                  {},
                  false,
                  {{u"P1", u"COM8"}, {u"P2", u"BSP3"}, {u"P3", u"xCOM3"}},
                  {0, 0, 1, 1}},
        TableCase{"microsoftTakesTheTextAfterCom", {}, false, {{u"P", u"COM8:"}}, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltrana::testing

// The devices named with --device: tried before the search, in their order,
// whatever their names, and never a second time by the search.
#include "ports/named_devices.h"

#include <algorithm>
#include <map>

#include "ports/connection.h"
#include "ports/port_listing.h"
#include "ports_fixture.h"

namespace veltrana::testing {
namespace {

// Gives a fake device a host path. Two names with the same path stand for one physical device,
// which is what the tests for skipped duplicates rely on.
FakeDevice at(std::string path, FakeDevice device) {
  device.path = std::move(path);
  return device;
}

// One connect: the names given by the user, the devices that exist, the drivers the registry
// lists, and the result expected from them.
struct NamedCase {
  const char* name;
  std::vector<std::u16string> named;
  std::map<std::u16string, FakeDevice> devices;  // unknown names do not open
  std::vector<std::u16string> drivers;           // what the enumeration lists
  std::u16string connectedTo;
  std::int32_t baud;
  std::vector<std::string> firstOpens;  // the first opens, in order, one per name
  // Expected number of opens by name. Names left out are not checked; a count of 0 states that the
  // name must not be opened at all.
  std::map<std::string, std::size_t> opens;
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

class NamedDevicesFirst : public PortsTest, public ::testing::WithParamInterface<NamedCase> {};

TEST_P(NamedDevicesFirst, Connect) {
  const auto& c = GetParam();
  // With version 6.0 the search goes through the registered drivers; the fixed-name test further
  // down sets 5.2 instead.
  system.setOsVersion({6, 0});
  for (const auto& [name, device] : c.devices) serial.addDevice(name, device);
  int subkey = 0;
  for (const auto& driver : c.drivers) {
    // Subkeys are named A, B, C and so on, so each driver gets a key of its own.
    auto path = u"Drivers\\Active\\" + std::u16string(1, static_cast<char16_t>(u'A' + subkey++));
    registry.setText(path, u"Name", driver);
    // "Serial" is followed by an underscore, not a digit, so the driver is not classed as
    // Bluetooth and stays eligible for the search.
    registry.setText(path, u"Key", u"Drivers\\BuiltIn\\Serial_device");
  }

  connectNamedFirst(*context, c.named);

  EXPECT_TRUE(context->readerRunning());
  EXPECT_EQ(context->portName(), c.connectedTo);
  EXPECT_EQ(context->baudRate.load(), c.baud);
  std::vector<std::string> firstOpens;
  std::map<std::string, std::size_t> opens;
  for (const auto& call : serial.calls({"open "})) {
    // "open " is five characters and the name runs to the next space: "open GPS1: share=0 attr=4"
    // gives "GPS1:".
    const std::string name = call.substr(5, call.find(' ', 5) - 5);
    // The count is zero only at a name's first open, so retries at other rates raise the count
    // without adding to the order. Failed opens count too.
    if (!opens[name]++) firstOpens.push_back(name);
  }
  // Opens beyond the expected ones are ignored. Taking the minimum keeps resize() from padding a
  // short list with empty strings.
  firstOpens.resize(std::min(firstOpens.size(), c.firstOpens.size()));
  EXPECT_EQ(firstOpens, c.firstOpens);
  // A name that was never opened gets a zero from operator[], which is what the cases expecting 0
  // need.
  for (const auto& [name, count] : c.opens) EXPECT_EQ(opens[name], count) << name;
}

// COM30: shows up among the first opens although no case adds such a device: the search tries it
// ahead of the listed drivers, and the open fails. It stays at 0 in the first case because GPD0:
// has already answered. In the shared-path case COM3: must stay unopened, since its path was tried
// as GPS1:.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamedDevicesFirst,
    ::testing::Values(
        NamedCase{"InTheOrderGivenWhateverTheirNames",
                  {u"GPS1:", u"GPD0:"},
                  {{u"GPS1:", FakeDevice::noisy()},
                   {u"GPD0:", FakeDevice::receiver(4800)},
                   {u"COM5:", FakeDevice::receiver(4800)}},
                  {u"COM5:"},
                  u"GPD0:",
                  4800,
                  {"GPS1:", "GPD0:"},
                  {{"GPS1:", 1}, {"COM30:", 0}, {"COM5:", 0}}},
        NamedCase{"OneThatDoesNotOpenFallsThroughToTheSearch",
                  {u"GPS1:"},
                  {{u"COM5:", FakeDevice::receiver(9600)}},
                  {u"COM5:"},
                  u"COM5:",
                  9600,
                  {"GPS1:", "COM30:", "COM5:"},
                  {{"GPS1:", 1}}},
        NamedCase{"OneThatStaysSilentFallsThroughToTheSearch",
                  {u"GPS1:"},
                  {{u"GPS1:", FakeDevice::noisy()}, {u"COM5:", FakeDevice::receiver(9600)}},
                  {u"COM5:"},
                  u"COM5:",
                  9600,
                  {"GPS1:", "COM30:", "COM5:"},
                  {{"GPS1:", 1}}},
        NamedCase{"AHostPortNamedIsNotTriedAgain",
                  {u"COM5:"},
                  {{u"COM5:", FakeDevice::noisy()}, {u"COM6:", FakeDevice::receiver(4800)}},
                  {u"COM5:", u"COM6:"},
                  u"COM6:",
                  4800,
                  {"COM5:", "COM30:", "COM6:"},
                  {{"COM5:", 1}}},
        NamedCase{"AHostPortOnANamedPathIsNotTriedAgain",
                  {u"GPS1:"},
                  {{u"GPS1:", at("/dev/ttyUSB0", FakeDevice::noisy())},
                   {u"COM3:", at("/dev/ttyUSB0", FakeDevice::noisy())},
                   {u"COM6:", FakeDevice::receiver(4800)}},
                  {u"COM3:", u"COM6:"},
                  u"COM6:",
                  4800,
                  {"GPS1:", "COM30:", "COM6:"},
                  {{"GPS1:", 1}, {"COM3:", 0}}},
        NamedCase{"ANameGivenTwiceIsTriedOnce",
                  {u"GPS1:", u"GPS1:", u"GPS2:"},
                  {{u"GPS1:", FakeDevice::noisy()}, {u"GPS2:", FakeDevice::receiver(4800)}},
                  {},
                  u"GPS2:",
                  4800,
                  {"GPS1:", "GPS2:"},
                  {{"GPS1:", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortsTest, FixedNameScanPassesByANamedDevice) {
  system.setOsVersion({5, 2});
  serial.addDevice(u"COM2:", FakeDevice::noisy());
  serial.addDevice(u"COM3:", FakeDevice::receiver(4800));
  const std::vector<std::u16string> named = {u"COM2:"};

  connectNamedFirst(*context, named);

  EXPECT_EQ(context->portName(), u"COM3:");
  // The one open comes from the named pass. Had the scan tried this noisy device as well, its
  // opens would have been added to the count.
  EXPECT_EQ(serial.calls({"open COM2:"}).size(), 1u);
}

TEST_F(PortsTest, ListingPutsTheNamedDevicesFirstInTheirOrder) {
  registry.setText(u"Drivers\\Active\\A", u"Name", u"COM3:");
  registry.setText(u"Drivers\\Active\\A", u"Key", u"Drivers\\BuiltIn\\Serial_device");
  serial.addDevice(u"COM3:", at("/dev/ttyUSB0", FakeDevice::noisy()));
  serial.addDevice(u"GPS1:", at("/dev/ttyUSB0", FakeDevice::noisy()));
  serial.addDevice(u"GPD0:", at("/dev/ttyACM0", FakeDevice::noisy()));

  // The named list puts GPD0: before GPS1:, the reverse of the candidate list, so the output shows
  // which of the two decides the order.
  const std::string text =
      ports::describePorts(services, {u"COM3:", u"GPS1:", u"GPD0:"}, {}, {u"GPD0:", u"GPS1:"});

  // Searching for name, path and line end finds the device's own row and not a mention such as
  // "the same device as GPS1:".
  const auto gpd0 = text.find("GPD0:  /dev/ttyACM0\n");
  const auto gps1 = text.find("GPS1:  /dev/ttyUSB0\n");
  const auto com3 = text.find("COM3:  /dev/ttyUSB0\n");
  // Checking com3 is enough: npos is the largest value, so a missing GPS1: or GPD0: row fails one
  // of the two comparisons below.
  ASSERT_NE(com3, std::string::npos) << text;
  EXPECT_LT(gpd0, gps1) << text;
  EXPECT_LT(gps1, com3) << text;
  // The search starts at the device's own row, so text printed before it cannot satisfy the check.
  EXPECT_NE(text.find("tried 1st of 2", gpd0), std::string::npos) << text;
  EXPECT_NE(text.find("tried 2nd of 2", gps1), std::string::npos) << text;
  EXPECT_NE(text.find("no: the same device as GPS1:", com3), std::string::npos) << text;
}

}  // namespace
}  // namespace veltrana::testing

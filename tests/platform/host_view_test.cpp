/*
 * Checks how serial ports found in a sysfs tree become registry entries and device mappings, and
 * what the port discovery then makes of them. The tests build a fake sysfs tree or hand-made
 * ports, pass them to the scan or the registration, and read the outcome back from the two stores
 * those calls fill side by side: the registry, which lists the active drivers, and the device
 * table, which maps their names to paths. The order of calls counts, since names and paths already
 * taken decide what a port added later is called, or whether it is added. The tests at the end
 * drive the same steps through the whole platform object, with a registry file, a host scan and
 * extra devices.
 */
#include "platform/linux/host_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fake_sysfs.h"
#include "platform/linux/linux_platform.h"
#include "platform/text.h"
#include "ports/port_enumeration.h"
#include "ports/port_listing.h"
#include "receiver/receiver_context.h"

namespace veltrana::platform {
namespace {

namespace fs = std::filesystem;

using testing::FakeSysfs;

std::string describe(const HostPort& port) {
  // A port without a USB id leaves a space at the end, which the expected strings below keep.
  return port.ttyName + " " + port.driver + " " + port.usbId;
}

// A UART is kept only with a device, a port type other than 0, and no console on it. So ttyS1
// stays, while ttyS0 goes because the console list names it, and ttyS7 because it is a bare name.
TEST(HostViewScan, FindsRealSerialTtysAndLeavesOutConsolePhantomsAndVirtuals) {
  FakeSysfs sys;
  sys.usbSerial("ttyUSB0", "pl2303", "1-1", "067b", "2303");
  sys.acm("ttyACM1", "1-2", "1546", "01a7");
  sys.uart("ttyS0", "4", "00:00");  // the console
  sys.uart("ttyS1", "4", "00:01");
  sys.uart("ttyS2", "0", "00:02");  // phantom: no UART behind it
  sys.uart("ttyS3", "", "00:03");   // no port type at all
  sys.uart("ttyS10", "4", "00:0a");
  sys.rfcomm("rfcomm0", false);  // left out of the class listing
  sys.rfcomm("rfcomm1", true);
  sys.virtualTty("tty1");
  sys.virtualTty("ttyS7");  // a UART name without a device
  sys.console("tty0 ttyS0");

  std::vector<std::string> found;
  for (const auto& port : findHostPorts(sys.root())) found.push_back(describe(port));

  // The result is grouped by kind, with UARTs first and RFCOMM last, although the USB devices were
  // created first. The comparison is of whole lists, so a change in that order fails here.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "ttyS1 serial ",
                       "ttyS10 serial ",
                       "ttyUSB0 pl2303 067b:2303",
                       "ttyACM1 cdc_acm 1546:01a7",
                       "rfcomm0 rfcomm ",
                       "rfcomm1 rfcomm ",
                   }));
}

// A host without the tree is an ordinary case: the scan returns an empty list instead of throwing.
TEST(HostViewScan, AMissingSysfsGivesNoPorts) {
  EXPECT_TRUE(findHostPorts("/nonexistent/sys").empty());
}

// One driver put together from both stores: the path comes from the device table, the other fields
// from the registry.
struct Registered {
  std::string name;
  std::string path;
  std::string key;
  std::string pnpId;
};

// Every active driver, by its device name, as the registry now holds it.
std::map<std::string, Registered> activeDrivers(const FileRegistry& registry,
                                                const DeviceTable& devices) {
  std::map<std::string, Registered> drivers;
  for (const auto& subkey : registry.subkeyNames(u"Drivers\\Active")) {
    std::u16string path = u"Drivers\\Active\\" + subkey;
    // An entry without a name is kept under "?", so it still counts when a test compares the
    // number of drivers.
    std::string name = utf16ToUtf8(registry.readText(path, u"Name").value_or(u"?"));
    // A path of "-" marks a name that the registry lists but the device table cannot resolve.
    drivers[name] = {name, devices.resolve(utf8ToUtf16(name)).value_or("-"),
                     utf16ToUtf8(registry.readText(path, u"Key").value_or(u"")),
                     utf16ToUtf8(registry.readText(path, u"PnpId").value_or(u""))};
  }
  return drivers;
}

// Makes a port as the scan would report it, without a sysfs tree. The tty name and the number are
// set from the same argument, because the registration tests expect both to agree.
HostPort port(HostPortKind kind, unsigned number, std::string driver = {}, std::string usbId = {}) {
  // Indexed by the value of the kind, so the order here has to follow the enumerators. A UsbAcm
  // port with number 3 becomes "ttyACM3".
  static const char* const kPrefix[] = {"ttyS", "ttyUSB", "ttyACM", "rfcomm"};
  HostPort made;
  made.kind = kind;
  made.ttyName = kPrefix[static_cast<int>(kind)] + std::to_string(number);
  made.number = number;
  made.driver = std::move(driver);
  made.usbId = std::move(usbId);
  return made;
}

// The kind picks the range of the COM number: a UART gets its tty number plus 1, USB serial 100
// plus the number, ACM 200 plus and RFCOMM 300 plus. So ttyS1 becomes COM2: and ttyACM3 becomes
// COM203:. The kind also decides which branch of the registry the driver key points into.
TEST(HostViewRegistration, GivesEachKindItsNameKeyAndDevice) {
  FileRegistry registry;
  DeviceTable devices;
  addHostPorts(registry, devices,
               {port(HostPortKind::Uart, 1, "serial8250"),
                port(HostPortKind::UsbSerial, 0, "pl2303", "067b:2303"),
                port(HostPortKind::UsbAcm, 3, "cdc_acm", "1546:01a7"),
                port(HostPortKind::Rfcomm, 0, "rfcomm")});

  auto drivers = activeDrivers(registry, devices);
  struct Expected {
    const char* name;
    const char* path;
    const char* key;
    const char* pnpId;
  } expected[] = {
      {"COM2:", "/dev/ttyS1", "Drivers\\BuiltIn\\serial8250\\Serial_ttyS1",
       "serial8250 UART /dev/ttyS1"},
      {"COM100:", "/dev/ttyUSB0", "Drivers\\USB\\ClientDrivers\\pl2303\\ttyUSB0",
       "pl2303 [067b:2303] /dev/ttyUSB0"},
      {"COM203:", "/dev/ttyACM3", "Drivers\\USB\\ClientDrivers\\cdc_acm\\ttyACM3",
       "cdc_acm [1546:01a7] /dev/ttyACM3"},
      {"COM300:", "/dev/rfcomm0", "Drivers\\BuiltIn\\Serial300", "Bluetooth RFCOMM /dev/rfcomm0"},
  };
  // The count has to be checked before the loop, because looking up a missing name there adds an
  // empty entry to the map.
  ASSERT_EQ(drivers.size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const auto& got = drivers[e.name];
    EXPECT_EQ(got.path, e.path);
    EXPECT_EQ(got.key, e.key);
    EXPECT_EQ(got.pnpId, e.pnpId);
  }
  // An RFCOMM port needs a second record besides its driver entry: a row in the Bluetooth port
  // table. That row holds the port name without the colon.
  auto bluetooth = registry.subkeyNames(u"SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports");
  ASSERT_EQ(bluetooth.size(), 1u);
  EXPECT_EQ(
      registry.readText(u"SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports\\" + bluetooth[0], u"Port"),
      u"COM300");
}

// Numbers move up past a name that may not be used. ttyS29 would be COM30: and so becomes COM31:.
// With COM100: taken, ttyUSB0 gets COM101:, which pushes ttyUSB1 on to COM102:.
TEST(HostViewRegistration, NamesStayClearOfTakenNamesAndTheSentinel) {
  struct Case {
    const char* label;
    const char* file;  // active drivers the registry file already lists
    std::vector<HostPort> ports;
    std::vector<std::string> names;
  } cases[] = {
      {"free names follow the tty",
       "",
       {port(HostPortKind::Uart, 0), port(HostPortKind::Uart, 8)},
       {"COM1:", "COM9:"}},
      {"COM30: is never given",
       "",
       {port(HostPortKind::Uart, 28), port(HostPortKind::Uart, 29)},
       {"COM29:", "COM31:"}},
      {"a taken name moves on",
       "[HKEY_LOCAL_MACHINE\\Drivers\\Active\\01]\n\"Name\"=\"COM2:\"\n"
       "[HKEY_LOCAL_MACHINE\\Drivers\\Active\\02]\n\"Name\"=\"COM100:\"\n",
       {port(HostPortKind::Uart, 1), port(HostPortKind::UsbSerial, 0),
        port(HostPortKind::UsbSerial, 1)},
       {"COM3:", "COM101:", "COM102:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FileRegistry registry;
    std::string text = std::string("REGEDIT4\n") + c.file;
    // The file is loaded before the ports are added, since its active drivers are the taken names
    // the registration has to avoid.
    registry.loadText(std::vector<std::uint8_t>(text.begin(), text.end()), "x.reg");
    DeviceTable devices;
    addHostPorts(registry, devices, c.ports);
    std::vector<std::string> names;
    // The device table holds only the ports added here, as the file lists drivers without mapping
    // them to paths. The names therefore compare without the taken ones.
    for (const auto& device : devices.devices()) names.push_back(utf16ToUtf8(device.name));
    EXPECT_EQ(names, c.names);
    // The registry counts both: the new ports plus the two drivers of the one case that has file
    // text. A second case with another number of drivers would need its own count.
    EXPECT_EQ(registry.subkeyNames(u"Drivers\\Active").size(),
              c.names.size() + (c.file[0] ? 2u : 0u));
  }
}

// The presence of the Widcomm table decides where the Bluetooth row goes. It is written to that
// table alone, and the Microsoft one is not even created.
TEST(HostViewRegistration, AnRfcommPortGoesIntoTheWidcommTableWhenThatOneIsRead) {
  FileRegistry registry;
  std::string text =
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Widcomm\\BtConfig\\Applications\\0001]\n"
      "\"Name\"=\"Other\"\n";
  registry.loadText(std::vector<std::uint8_t>(text.begin(), text.end()), "x.reg");
  DeviceTable devices;
  addHostPorts(registry, devices, {port(HostPortKind::Rfcomm, 2)});
  const std::u16string table = u"SOFTWARE\\Widcomm\\BtConfig\\Applications";
  auto subkeys = registry.subkeyNames(table);
  // The file's own row 0001 stays first, so the added row is the one at index 1.
  ASSERT_EQ(subkeys.size(), 2u);
  EXPECT_EQ(registry.readText(table + u"\\" + subkeys[1], u"Name"), u"Generic Serial");
  // This table stores the port as a bare number, 300 plus the tty number 2, and not as a "COM302"
  // text.
  EXPECT_EQ(registry.readNumber(table + u"\\" + subkeys[1], u"ComPortNumber"), 302u);
  EXPECT_FALSE(registry.keyExists(u"SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports"));
}

TEST(HostViewRegistration, ADeviceAlreadyMappedIsNotListedTwice) {
  FileRegistry registry;
  DeviceTable devices;
  // The path is spelled in a roundabout way on purpose: it has to be recognised as /dev/ttyUSB0,
  // which a plain comparison of the strings would miss.
  addExtraDevice(registry, devices, u"COM9:", "/dev/../dev/ttyUSB0");
  addHostPorts(registry, devices,
               {port(HostPortKind::UsbSerial, 0, "ftdi_sio"), port(HostPortKind::UsbSerial, 1)});
  auto drivers = activeDrivers(registry, devices);
  ASSERT_EQ(drivers.size(), 2u);
  EXPECT_EQ(drivers["COM9:"].key, "Drivers\\BuiltIn\\Serial_device");
  // The skipped port does not shift the others: ttyUSB1 still gets the name that follows from its
  // own number.
  EXPECT_EQ(drivers["COM101:"].path, "/dev/ttyUSB1");
}

// One run's re-reads: what a user sees plugging receivers in and out.
TEST(HostViewRefresh, PortsComeAndGoAndKeepTheirNamesWhileTheyStay) {
  FileRegistry registry;
  DeviceTable devices;
  // The same object serves all the steps, because each sync has to work out what to add and remove
  // from what the syncs before it registered.
  HostPortRegistrations host;
  using Names = std::map<std::string, std::string>;  // name: device path
  auto names = [&] {
    Names seen;
    for (const auto& [name, driver] : activeDrivers(registry, devices)) seen[name] = driver.path;
    // Checked on each call, so a port removed from one store but left in the other fails at the
    // step where it happens.
    EXPECT_EQ(seen.size(), devices.devices().size()) << "registry and device table agree";
    return seen;
  };
  // The steps build on each other and cannot be reordered. When the adapter comes back as ttyUSB1
  // it is named COM101:, although COM100: is free again, because the name follows the tty number.
  struct Step {
    const char* label;
    std::vector<HostPort> ports;
    Names expected;
  } steps[] = {
      {"start-up", {port(HostPortKind::UsbSerial, 0)}, {{"COM100:", "/dev/ttyUSB0"}}},
      {"a receiver plugged in",
       {port(HostPortKind::UsbSerial, 0), port(HostPortKind::UsbAcm, 0),
        port(HostPortKind::Rfcomm, 0)},
       {{"COM100:", "/dev/ttyUSB0"}, {"COM200:", "/dev/ttyACM0"}, {"COM300:", "/dev/rfcomm0"}}},
      {"the first one unplugged",
       {port(HostPortKind::UsbAcm, 0), port(HostPortKind::Rfcomm, 0)},
       {{"COM200:", "/dev/ttyACM0"}, {"COM300:", "/dev/rfcomm0"}}},
      {"back as another number",
       {port(HostPortKind::UsbSerial, 1), port(HostPortKind::UsbAcm, 0)},
       {{"COM101:", "/dev/ttyUSB1"}, {"COM200:", "/dev/ttyACM0"}}},
      {"all gone", {}, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    host.sync(registry, devices, step.ports);
    EXPECT_EQ(names(), step.expected);
    // The Bluetooth row has to come and go with its port. The flag is taken from the expected
    // names, so a step needs no extra field for it.
    const bool rfcomm = step.expected.contains("COM300:");
    EXPECT_EQ(registry.subkeyNames(u"SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports").size(),
              rfcomm ? 1u : 0u);
  }
}

// Maker and product text are used when sysfs has them, here given to the fake as one string split
// at the bar. Without them the driver name stands in, as for ttyUSB1. An RFCOMM port shows the
// address of its peer instead of a USB id.
TEST(HostViewRefresh, TheDescriptionSaysWhatSysfsKnows) {
  FakeSysfs sys;
  sys.usbSerial("ttyUSB0", "pl2303", "1-1", "067b", "2303",
                "Prolific Technology Inc.|USB-Serial Controller");
  sys.usbSerial("ttyUSB1", "ftdi_sio", "1-2", "0403", "6001");
  sys.rfcomm("rfcomm0", true);
  std::vector<std::string> seen;
  for (const auto& port : findHostPorts(sys.root())) {
    seen.push_back(describeHostPort(port, "/dev/" + port.ttyName));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Prolific Technology Inc. USB-Serial Controller [067b:2303] /dev/ttyUSB0",
                      "ftdi_sio [0403:6001] /dev/ttyUSB1",
                      "Bluetooth RFCOMM 00:11:22:33:44:55 /dev/rfcomm0",
                  }));
}

// Mapping a name to a path and listing it as an active driver are separate acts. The file's
// mappings only do the first, while an extra device is also listed if its name is not there yet.
TEST(HostViewExtraDevices, AddAnActiveDriverOnlyForUnlistedNames) {
  FileRegistry registry;
  std::string text =
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\Active\\01]\n\"Name\"=\"COM5:\"\n"
      "\"Key\"=\"Drivers\\\\BuiltIn\\\\Serial5\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Veltrana\\Devices]\n\"COM5:\"=\"/dev/ttyS4\"\n"
      "\"GPD0:\"=\"/dev/ttyUSB3\"\n\"Broken\"=\"\"\n";
  registry.loadText(std::vector<std::uint8_t>(text.begin(), text.end()), "x.reg");
  DeviceTable devices;
  std::vector<std::string> warnings;
  // Has to run before the extra devices, so that their paths replace those of the file: COM5: goes
  // from /dev/ttyS4 to /dev/pts/7.
  addFileDeviceMappings(registry, devices, warnings);
  addExtraDevice(registry, devices, u"COM5:", "/dev/pts/7");  // listed: the path changes only
  addExtraDevice(registry, devices, u"COM6:", "/dev/pts/8");

  EXPECT_EQ(devices.resolve(u"COM5:"), "/dev/pts/7");
  EXPECT_EQ(devices.resolve(u"GPD0:"), "/dev/ttyUSB3");
  EXPECT_EQ(devices.resolve(u"COM6:"), "/dev/pts/8");
  // The mapping with an empty path is dropped with a warning that names it, and the mappings
  // beside it still count.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("\"Broken\""), std::string::npos);
  auto drivers = activeDrivers(registry, devices);
  // GPD0: resolves but is not among the drivers, which leaves the file's COM5: and the added
  // COM6:.
  ASSERT_EQ(drivers.size(), 2u);
  // The key from the file is still there, so the extra device of the same name did not overwrite
  // the entry.
  EXPECT_EQ(drivers["COM5:"].key, "Drivers\\BuiltIn\\Serial5");
  EXPECT_EQ(drivers["COM6:"].key, "Drivers\\BuiltIn\\Serial_device");
  EXPECT_EQ(drivers["COM6:"].pnpId, "/dev/pts/8");
}

// The keys are made for the discovery's rules: run those rules on them.
TEST(HostViewClassification, TheDiscoveryEnumeratesEveryHostPortAsEligible) {
  // Both stacks have to give the same table, although their Bluetooth rows are stored in different
  // places. An empty Widcomm key is enough to select that stack.
  for (bool widcomm : {false, true}) {
    SCOPED_TRACE(widcomm ? "Widcomm stack" : "Microsoft stack");
    FileRegistry registry;
    std::string text = "REGEDIT4\n";
    if (widcomm) text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Widcomm\\BtConfig\\Applications]\n";
    registry.loadText(std::vector<std::uint8_t>(text.begin(), text.end()), "x.reg");
    DeviceTable devices;
    addExtraDevice(registry, devices, u"COM4:", "/dev/pts/4");
    addHostPorts(registry, devices,
                 {port(HostPortKind::Uart, 1), port(HostPortKind::Uart, 2),
                  port(HostPortKind::UsbSerial, 0, "pl2303"), port(HostPortKind::UsbAcm, 0),
                  port(HostPortKind::Rfcomm, 0), port(HostPortKind::Rfcomm, 1),
                  port(HostPortKind::Rfcomm, 10)});
    Services services;
    // Only the registry is supplied, so the result rests on the keys written above and not on real
    // devices.
    services.registry = &registry;
    ReceiverContext context(services);
    enumeratePorts(context);

    std::map<std::string, std::pair<bool, bool>> seen;  // name: Bluetooth-class, eligible
    // Each entry owns the next one, so the walk uses plain pointers and takes nothing out of the
    // list.
    for (auto* entry = context.portList.get(); entry != nullptr; entry = entry->next.get()) {
      seen[utf16ToUtf8(entry->deviceName)] = {isBluetoothClassKey(entry->driverKey),
                                              entry->eligible == 1};
    }
    using Row = std::pair<bool, bool>;
    EXPECT_EQ(seen, (std::map<std::string, Row>{
                        {"COM4:", {false, true}},
                        {"COM2:", {false, true}},
                        {"COM3:", {false, true}},
                        {"COM100:", {false, true}},
                        {"COM200:", {false, true}},
                        {"COM300:", {true, true}},
                        {"COM301:", {true, true}},
                        {"COM310:", {true, true}},
                    }));
  }
}

class LinuxPlatformTest : public ::testing::Test {
 protected:
  // Writes to the same file each time and replaces its content. The stream is a temporary that
  // closes at the end of its statement, so the text is complete on disk before a platform loads
  // it.
  fs::path writeRegistry(const std::string& text) {
    fs::path file = sys.root() / "user.reg";
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  FakeSysfs sys;
};

// Three sources feed one platform: the registry file, the scan of the host and the devices of the
// command line. A bad line in the file costs one warning and does not stop the other two.
TEST_F(LinuxPlatformTest, ComposesFileHostAndCommandLineDevices) {
  sys.usbSerial("ttyUSB0", "cp210x", "1-1", "10c4", "ea60");
  PlatformOptions options;
  options.registryFile = writeRegistry(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\Active\\01]\n\"Name\"=\"COM1:\"\nbroken line\n");
  options.extraDevices = {{u"COM7:", "/dev/pts/9"}};
  options.sysRoot = sys.root();
  LinuxPlatform platform(options);

  ASSERT_EQ(platform.warnings().size(), 1u);
  // The broken line is the fourth of the file, after the header, the key and its value.
  EXPECT_NE(platform.warnings()[0].find("user.reg:4: "), std::string::npos);
  EXPECT_EQ(platform.devices().resolve(u"COM7:"), "/dev/pts/9");
  EXPECT_EQ(platform.devices().resolve(u"COM100:"), "/dev/ttyUSB0");
  Services services = platform.services();
  ASSERT_NE(services.serial, nullptr);
  ASSERT_NE(services.clock, nullptr);
  ASSERT_NE(services.files, nullptr);
  ASSERT_EQ(services.registry, &platform.registry());
  EXPECT_EQ(services.waitCursor, nullptr);
  RegistryKey key = kNoKey;
  // Opened through the role that the rest of the program is handed, and closed again as each
  // opened key should be.
  ASSERT_TRUE(services.registry->openKey(u"Drivers\\Active", key));
  services.registry->closeKey(key);

  // With the scan off and no file, only the command-line device may remain, which shows that
  // COM100: came from the scan.
  options.scanHost = false;
  options.registryFile.reset();
  LinuxPlatform bare(options);
  EXPECT_FALSE(bare.devices().resolve(u"COM100:"));
  EXPECT_EQ(bare.devices().resolve(u"COM7:"), "/dev/pts/9");
}

// A major version given alone resets the minor one to 0, so 4 is reported as 4.0 and not 4.2. A
// minor version given alone keeps the default major version, and 1 gives 5.1.
TEST_F(LinuxPlatformTest, TheRegistryMaySetTheReportedVersion) {
  struct Case {
    const char* values;
    OsVersion expected;
  } cases[] = {
      {"", {5, 2}},
      {"\"OsVersionMajor\"=dword:00000004\n", {4, 0}},
      {"\"OsVersionMajor\"=dword:00000006\n\"OsVersionMinor\"=dword:00000000\n", {6, 0}},
      {"\"OsVersionMinor\"=dword:00000001\n", {5, 1}},
      {"\"OsVersionMajor\"=\"6\"\n", {5, 2}},  // not a number: ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    PlatformOptions options;
    options.scanHost = false;
    options.registryFile = writeRegistry(
        std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Veltrana]\n") + c.values);
    LinuxPlatform platform(options);
    OsVersion version = platform.services().system->osVersion();
    EXPECT_EQ(version.major, c.expected.major);
    EXPECT_EQ(version.minor, c.expected.minor);
  }
}

TEST_F(LinuxPlatformTest, TheExampleRegistryLoadsCleanlyAndListsItsPorts) {
  PlatformOptions options;
  options.scanHost = false;
  options.registryFile = EXAMPLE_REGISTRY_PATH;
  LinuxPlatform platform(options);
  // The first warning is fetched only when the check fails, so it is not asked of an empty list.
  EXPECT_TRUE(platform.warnings().empty()) << platform.warnings().front();
  std::vector<std::u16string> names;
  for (const auto& device : platform.devices().devices()) names.push_back(device.name);
  std::string listing = ports::describePorts(platform.services(), names, platform.warnings());
  // Looked up as fragments, so the layout around them may change freely.
  for (const char* row : {"GPD0:  /dev/ttyUSB0\n", "yes, Bluetooth-class", "\"DriverInterface\""}) {
    EXPECT_NE(listing.find(row), std::string::npos) << row << " in\n" << listing;
  }
  OsVersion version = platform.services().system->osVersion();
  EXPECT_EQ(version.major, 5u);
  EXPECT_EQ(version.minor, 2u);
}

// Starts from an empty tree, so the device can only be found by the refresh. A second refresh has
// to take it away again.
TEST_F(LinuxPlatformTest, ARefreshFindsADevicePluggedInAfterStartUp) {
  PlatformOptions options;
  options.sysRoot = sys.root();
  LinuxPlatform platform(options);
  EXPECT_FALSE(platform.devices().resolve(u"COM100:"));
  sys.usbSerial("ttyUSB0", "cp210x", "1-1", "10c4", "ea60");
  platform.refreshHostPorts();
  EXPECT_EQ(platform.devices().resolve(u"COM100:"), "/dev/ttyUSB0");
  sys.unplug("ttyUSB0");
  platform.refreshHostPorts();
  EXPECT_FALSE(platform.devices().resolve(u"COM100:"));
  EXPECT_TRUE(platform.services().registry != nullptr);
  // The subkey names are read through the concrete class. A cast to a reference throws if the
  // registry is of another type, which fails the test instead of reading a null pointer. The empty
  // list shows that the driver entry went along with the path.
  EXPECT_TRUE(
      dynamic_cast<FileRegistry&>(platform.registry()).subkeyNames(u"Drivers\\Active").empty());
}

}  // namespace
}  // namespace veltrana::platform

/*
 * Follows Windows COM ports from the system's list to what the port discovery sees. classify picks
 * a kind from the hardware id and the device object; addWindowsPorts and WindowsPortRegistrations
 * write driver keys into a FileRegistry and map device names to paths in a DeviceTable. The tests
 * read both back, and one goes the whole way through Win32Platform and enumeratePorts. Device
 * names end in a colon in the driver keys and the table, but not in the system's list.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "platform/text.h"
#include "platform/win32/host_view_win32.h"
#include "platform/win32/win32_platform.h"
#include "ports/port_enumeration.h"
#include "real_component.h"

namespace veltrana::platform {
namespace {

struct Listed {
  std::u16string name;
  std::u16string key;
};

// Collects Name and Key of each active driver in the order subkeyNames gives them, which the tests
// below index by. A missing value reads as empty text, so the entry still counts.
std::vector<Listed> activeDrivers(const FileRegistry& registry) {
  std::vector<Listed> listed;
  for (const auto& subkey : registry.subkeyNames(u"Drivers\\Active")) {
    const std::u16string path = u"Drivers\\Active\\" + subkey;
    listed.push_back({registry.readText(path, u"Name").value_or(u""),
                      registry.readText(path, u"Key").value_or(u"")});
  }
  return listed;
}

TEST(WindowsHostViewTest, KindsFollowTheHardwareIdThenTheDeviceObject) {
  struct Case {
    WindowsPort port;
    WindowsPortKind kind;
  };
  // Where both are given, the hardware id wins: COM9 sits on a Serial device but its BTHENUM id
  // makes it Bluetooth. With an empty id the device object decides, and a plain serial name there
  // means Uart.
  const Case cases[] = {
      {{u"COM1", u"\\Device\\Serial0", u"ACPI\\PNP0501", u""}, WindowsPortKind::Uart},
      {{u"COM3", u"\\Device\\VCP0", u"FTDIBUS\\VID_0403+PID_6001", u""}, WindowsPortKind::Usb},
      {{u"COM4", u"\\Device\\ProlificSerial0", u"USB\\VID_067B&PID_2303", u""},
       WindowsPortKind::Usb},
      {{u"COM6", u"\\Device\\USBSER000", u"", u""}, WindowsPortKind::Usb},
      {{u"COM8", u"\\Device\\BthModem0", u"", u""}, WindowsPortKind::Bluetooth},
      {{u"COM9", u"\\Device\\Serial1", u"BTHENUM\\{00001101-0000}", u""},
       WindowsPortKind::Bluetooth},
      {{u"COM5", u"\\Device\\Serial4", u"", u""}, WindowsPortKind::Uart},  // Wine's mapping
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.port), c.kind)
        << std::string(c.port.comName.begin(), c.port.comName.end());
  }
}

// The driver keys must read to the discovery as the port's kind does.
TEST(WindowsHostViewTest, PortsKeepTheirNamesAndReadAsTheirKind) {
  FileRegistry registry;
  DeviceTable devices;
  addWindowsPorts(registry, devices,
                  {{u"COM1", u"\\Device\\Serial0", u"", u""},
                   {u"COM3", u"\\Device\\VCP0", u"FTDIBUS\\VID_0403+PID_6001", u""},
                   {u"COM8", u"\\Device\\BthModem0", u"", u""}});
  const auto listed = activeDrivers(registry);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, u"COM1:");
  // An ordinary UART key must match neither test, or the discovery would take it for a Bluetooth
  // or USB port.
  EXPECT_FALSE(isBluetoothClassKey(listed[0].key));
  EXPECT_EQ(listed[0].key.find(u"USB"), std::u16string::npos);
  EXPECT_EQ(listed[1].name, u"COM3:");
  EXPECT_NE(listed[1].key.find(u"USB"), std::u16string::npos);
  EXPECT_EQ(listed[2].name, u"COM8:");
  EXPECT_TRUE(isBluetoothClassKey(listed[2].key));
  EXPECT_EQ(registry.textValues(u"SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports\\01").size(), 1u);
  // A Bluetooth port gets a second entry outside the driver keys, and its Port value has no colon.
  EXPECT_EQ(registry.readText(u"SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports\\01", u"Port"),
            u"COM8");
  EXPECT_EQ(devices.resolve(u"COM3:"), "\\\\.\\COM3");
  EXPECT_TRUE(registry.savedText().empty());  // nothing of it is ever saved
}

TEST(WindowsHostViewTest, NamesThatCannotBeUsedMoveToTheNextFreeNumber) {
  FileRegistry registry;
  DeviceTable devices;
  devices.add(u"COM4:", "\\\\.\\COM40");  // a --device mapping came first
  addWindowsPorts(registry, devices,
                  {{u"COM4", u"\\Device\\Serial3", u"", u""},
                   {u"COM30", u"\\Device\\Serial29", u"", u""},   // the display's "no port"
                   {u"COM2", u"\\Device\\BthModem1", u"", u""},   // a Bluetooth key never "Serial2"
                   {u"COM40", u"\\Device\\Serial9", u"", u""}});  // already mapped
  // COM4: is taken by the mapping, so that port moves to COM5:, COM30: is refused and becomes
  // COM31:, and the Bluetooth COM2 becomes COM3:. COM40 gets no new name because its path is
  // already in the table, which leaves three drivers.
  EXPECT_EQ(devices.resolve(u"COM5:"), "\\\\.\\COM4");
  EXPECT_EQ(devices.resolve(u"COM31:"), "\\\\.\\COM30");
  EXPECT_FALSE(devices.resolve(u"COM30:"));
  EXPECT_EQ(devices.resolve(u"COM3:"), "\\\\.\\COM2");
  const auto listed = activeDrivers(registry);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_TRUE(isBluetoothClassKey(listed[2].key));
}

// What the discovery reads of a listed port: "bluetooth", "usb" or "serial".
std::string kindRead(std::u16string_view key) {
  if (isBluetoothClassKey(key)) return "bluetooth";
  return key.find(u"USB") != std::u16string_view::npos ? "usb" : "serial";
}

// Each step is what the system lists at one connect, and what the discovery
// is then shown: device name to device path and the kind its key reads as.
TEST(WindowsHostViewTest, ReReadsDropPortsThatWentAndKeepTheNamesOfThoseThatStay) {
  using Shown = std::map<std::u16string, std::pair<std::string, std::string>>;
  // COM20: to COM29: all begin with the forbidden digit and COM30: is refused as well, so this
  // port ends up as COM31:.
  const WindowsPort bluetooth20{u"COM20", u"\\Device\\BthModem0", u"", u""};  // never "Serial2n"
  const WindowsPort uart31{u"COM31", u"\\Device\\Serial0", u"", u""};
  const WindowsPort usb3{u"COM3", u"\\Device\\VCP0", u"FTDIBUS\\VID_0403+PID_6001", u""};
  // Same name and path as usb3 but other hardware, so comparing names alone would leave the old
  // USB key in place.
  const WindowsPort uart3{u"COM3", u"\\Device\\Serial2", u"ACPI\\PNP0501", u""};
  struct Step {
    const char* name;
    std::vector<WindowsPort> listed;
    Shown shown;
  };
  // The steps build on one another, since registry, devices and registrations live through the
  // loop. The second lists the known ports in another order, to show that names do not depend on
  // position.
  const Step steps[] = {
      {"first read",
       {bluetooth20, usb3},
       {{u"COM31:", {"\\\\.\\COM20", "bluetooth"}}, {u"COM3:", {"\\\\.\\COM3", "usb"}}}},
      {"a port comes whose name the first took",
       {usb3, bluetooth20, uart31},
       {{u"COM31:", {"\\\\.\\COM20", "bluetooth"}},
        {u"COM3:", {"\\\\.\\COM3", "usb"}},
        {u"COM32:", {"\\\\.\\COM31", "serial"}}}},
      {"the first goes; the newcomer keeps its name",
       {usb3, uart31},
       {{u"COM3:", {"\\\\.\\COM3", "usb"}}, {u"COM32:", {"\\\\.\\COM31", "serial"}}}},
      {"another device takes COM3",
       {uart3, uart31},
       {{u"COM3:", {"\\\\.\\COM3", "serial"}}, {u"COM32:", {"\\\\.\\COM31", "serial"}}}},
      {"all gone", {}, {}},
  };
  FileRegistry registry;
  DeviceTable devices;
  devices.add(u"COM7:", "\\\\.\\COM70");  // a --device mapping stays whatever comes and goes
  WindowsPortRegistrations registrations;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    registrations.sync(registry, devices, step.listed);
    Shown shown;
    for (const auto& listed : activeDrivers(registry)) {
      shown[listed.name] = {devices.resolve(listed.name).value_or("(none)"), kindRead(listed.key)};
    }
    EXPECT_EQ(shown, step.shown);
    // The extra one is the COM7: mapping. The count would also show a path left behind by a port
    // that has gone.
    EXPECT_EQ(devices.devices().size(), step.shown.size() + 1);
    EXPECT_EQ(devices.resolve(u"COM7:"), "\\\\.\\COM70");
    const bool bluetoothListed =
        !registry.subkeyNames(u"SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports").empty();
    // The one Bluetooth port here is shown as COM31:, so its Bluetooth entry must come and go with
    // that name.
    EXPECT_EQ(bluetoothListed, step.shown.contains(u"COM31:"));
  }
}

// What the discovery reads through the platform follows the system's list
// from one connect to the next.
TEST(WindowsHostViewTest, ThePlatformReReadsTheSystemsPortsAtEveryRefresh) {
  auto listed = std::make_shared<std::vector<WindowsPort>>();
  *listed = {{u"COM3", u"\\Device\\VCP0", u"USB\\VID_067B&PID_2303", u""},
             {u"COM5", u"\\Device\\Serial4", u"", u""}};
  PlatformOptions options;
  // The lambda holds the same list through the shared pointer, so later changes to it reach the
  // platform.
  options.findPorts = [listed] { return *listed; };
  Win32Platform platform(options);
  const auto discovered = [&platform] {
    // A fresh context for each call means the names come from this enumeration, with nothing left
    // from the one before.
    ReceiverContext context(platform.services());
    enumeratePorts(context);
    std::vector<std::u16string> names;
    for (auto* entry = context.portList.get(); entry != nullptr; entry = entry->next.get()) {
      names.push_back(entry->deviceName);
    }
    return names;
  };
  EXPECT_EQ(discovered(), (std::vector<std::u16string>{u"COM3:", u"COM5:"}));
  listed->erase(listed->begin());
  listed->push_back({u"COM9", u"\\Device\\Serial8", u"", u""});
  platform.refreshHostPorts();
  EXPECT_EQ(discovered(), (std::vector<std::u16string>{u"COM5:", u"COM9:"}));
  EXPECT_FALSE(platform.devices().resolve(u"COM3:"));
  EXPECT_EQ(platform.devices().resolve(u"COM9:"), "\\\\.\\COM9");
}

// windows.sh maps a pseudo-terminal as this COM port before the suite runs.
TEST(WindowsHostViewTest, FindsThePortsTheSystemLists) {
  const char* mapped = std::getenv("VELTRANA_TEST_FED_PORT");
  if (mapped == nullptr) {
    VELTRANA_NEEDS_REAL_COMPONENT("no COM port mapped (run through tools/dev/windows.sh)");
  }
  const std::u16string wanted(mapped, mapped + std::char_traits<char>::length(mapped));
  const auto ports = findWindowsPorts();
  // The machine may have other ports too, so the test looks for this one and does not compare the
  // whole list.
  const bool found = std::any_of(ports.begin(), ports.end(),
                                 [&](const WindowsPort& port) { return port.comName == wanted; });
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace veltrana::platform

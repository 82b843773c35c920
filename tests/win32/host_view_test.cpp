#include "platform/linux/host_view.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32/host_view_win32.h"
#include "ports/port_enumeration.h"
#include "real_component.h"

namespace veltrana::platform {
namespace {

struct Listed {
  std::u16string name;
  std::u16string key;
};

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
  EXPECT_FALSE(isBluetoothClassKey(listed[0].key));
  EXPECT_EQ(listed[0].key.find(u"USB"), std::u16string::npos);
  EXPECT_EQ(listed[1].name, u"COM3:");
  EXPECT_NE(listed[1].key.find(u"USB"), std::u16string::npos);
  EXPECT_EQ(listed[2].name, u"COM8:");
  EXPECT_TRUE(isBluetoothClassKey(listed[2].key));
  EXPECT_EQ(registry.textValues(u"SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports\\01").size(), 1u);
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
  EXPECT_EQ(devices.resolve(u"COM5:"), "\\\\.\\COM4");
  EXPECT_EQ(devices.resolve(u"COM31:"), "\\\\.\\COM30");
  EXPECT_FALSE(devices.resolve(u"COM30:"));
  EXPECT_EQ(devices.resolve(u"COM3:"), "\\\\.\\COM2");
  const auto listed = activeDrivers(registry);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_TRUE(isBluetoothClassKey(listed[2].key));
}

// windows.sh maps a pseudo-terminal as this COM port before the suite runs.
TEST(WindowsHostViewTest, FindsThePortsTheSystemLists) {
  const char* mapped = std::getenv("VELTRANA_TEST_FED_PORT");
  if (mapped == nullptr) {
    VELTRANA_NEEDS_REAL_COMPONENT("no COM port mapped (run through tools/dev/windows.sh)");
  }
  const std::u16string wanted(mapped, mapped + std::char_traits<char>::length(mapped));
  const auto ports = findWindowsPorts();
  const bool found = std::any_of(ports.begin(), ports.end(),
                                 [&](const WindowsPort& port) { return port.comName == wanted; });
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace veltrana::platform

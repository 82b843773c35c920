#pragma once
// The host's own serial devices shown to the discovery as Windows CE would
// list them: an active-driver entry under "Drivers\Active" with a "COMn:" name
// and a driver key, and a device-table mapping from that name to /dev.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/device_table.h"
#include "platform/port_registrations.h"
#include "platform/registry_file.h"

namespace veltrana::platform {

enum class HostPortKind { Uart, UsbSerial, UsbAcm, Rfcomm };  // in listing order

struct HostPort {
  HostPortKind kind = HostPortKind::Uart;
  std::string ttyName;       // "ttyUSB0"
  unsigned number = 0;       // 0 for ttyUSB0
  std::string driver;        // kernel driver ("pl2303", "cdc_acm", "serial8250"); may be empty
  std::string usbId;         // "067b:2303" for USB devices, else empty
  std::string manufacturer;  // what the USB device says of itself; may be empty
  std::string product;
  std::string address;  // RFCOMM: the remote device
};

// What sysfs knows of the port, as one line ending in its device path:
// "Prolific Technology Inc. USB-Serial Controller [067b:2303] /dev/ttyUSB0".
std::string describeHostPort(const HostPort& port, const std::filesystem::path& devicePath);

// The serial devices under sysRoot (normally /sys), in kind and number order:
// USB serial and CDC ACM ttys, UARTs with a known port type, RFCOMM ttys. The
// active console is never among them.
std::vector<HostPort> findHostPorts(const std::filesystem::path& sysRoot);

// The host's ports as the registry and the device table show them, kept in
// line with the host across re-reads: a port keeps its "COMn:" name while it
// exists (see host_view.cpp for the numbering), a new one gets a free name
// with an active-driver entry and, for RFCOMM, a Bluetooth port table entry,
// and one that went away leaves both. A port whose device path the table
// already maps is left out. Everything added is volatile: never saved to the
// registry file.
class HostPortRegistrations {
 public:
  void sync(FileRegistry& registry, DeviceTable& devices, const std::vector<HostPort>& ports,
            const std::filesystem::path& devRoot = "/dev");

 private:
  struct Registered {
    std::u16string name;
    std::string path;
    std::u16string driverKey;     // its subkey under "Drivers\Active"
    std::u16string bluetoothKey;  // its Bluetooth table subkey, if any
  };
  std::map<std::string, Registered> byTty_;
};

// One sync of ports that are never read again.
void addHostPorts(FileRegistry& registry, DeviceTable& devices, const std::vector<HostPort>& ports,
                  const std::filesystem::path& devRoot = "/dev");

}  // namespace veltrana::platform

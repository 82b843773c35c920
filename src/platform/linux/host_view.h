#pragma once
// The host's own serial devices shown to the discovery as Windows CE would
// list them: an active-driver entry under "Drivers\Active" with a "COMn:" name
// and a driver key, and a device-table mapping from that name to /dev.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/device_table.h"
#include "platform/registry_file.h"

namespace veltrana::platform {

enum class HostPortKind { Uart, UsbSerial, UsbAcm, Rfcomm };  // in listing order

struct HostPort {
  HostPortKind kind = HostPortKind::Uart;
  std::string ttyName;  // "ttyUSB0"
  unsigned number = 0;  // 0 for ttyUSB0
  std::string driver;   // kernel driver ("pl2303", "cdc_acm", "serial8250"); may be empty
  std::string usbId;    // "067b:2303" for USB devices, else empty
};

// The serial devices under sysRoot (normally /sys), in kind and number order:
// USB serial and CDC ACM ttys, UARTs with a known port type, RFCOMM ttys. The
// active console is never among them.
std::vector<HostPort> findHostPorts(const std::filesystem::path& sysRoot);

// Registers each port under a free "COMn:" name (see host_view.cpp for the
// numbering), with an active-driver entry and, for RFCOMM, a Bluetooth port
// table entry. A port whose device path the table already maps is left out.
// Everything added is volatile: never saved to the registry file.
void addHostPorts(FileRegistry& registry, DeviceTable& devices, const std::vector<HostPort>& ports,
                  const std::filesystem::path& devRoot = "/dev");

// The registry file's own mappings, the values of the key
// HKEY_LOCAL_MACHINE\Software\Veltrana\Devices such as "COM5:"="/dev/ttyUSB3".
// Problems go to warnings.
void addFileDeviceMappings(const FileRegistry& registry, DeviceTable& devices,
                           std::vector<std::string>& warnings);

// A --device NAME=PATH mapping, with a plain serial active-driver entry unless
// the registry already lists the name.
void addExtraDevice(FileRegistry& registry, DeviceTable& devices, const std::u16string& name,
                    const std::string& path);

// One aligned row per device-table entry: name, device path, driver key,
// Bluetooth-class and eligible, as the discovery's rules will see them.
std::string describePorts(const FileRegistry& registry, const DeviceTable& devices);

}  // namespace veltrana::platform

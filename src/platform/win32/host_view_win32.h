#pragma once
// Desktop Windows has none of the handheld's driver keys. Its serial ports
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, described by the SetupAPI) are shown
// to the discovery as the handheld would list them: an active-driver entry
// under "Drivers\Active" with a "COMn:" name and a driver key, and a
// device-table mapping from that name to \\.\COMn. Only the overlay is
// written, never the system's registry.
#include <map>
#include <string>
#include <vector>

#include "platform/device_table.h"
#include "platform/registry_file.h"

namespace veltrana::platform {

enum class WindowsPortKind { Uart, Usb, Bluetooth };

struct WindowsPort {
  std::u16string comName;       // "COM5"
  std::u16string deviceObject;  // "\Device\Serial4"; may be empty
  std::u16string hardwareId;    // "USB\VID_067B&PID_2303"; may be empty
  std::u16string friendlyName;  // may be empty
};

WindowsPortKind classify(const WindowsPort& port);

// Every port SERIALCOMM lists, with what the SetupAPI says of it, in COM
// number order.
std::vector<WindowsPort> findWindowsPorts();

// The system's ports as the overlay and the device table show them, kept in
// line with the system across re-reads. A new port is registered under its own
// COM name when that is free ("COM30:", the display's "no port", never is),
// else under the next free number, and keeps that name while it exists; one
// that went away, or whose COM number another device took, leaves the overlay
// and the table. A port whose device path the table already maps is left out.
// Volatile entries only.
class WindowsPortRegistrations {
 public:
  void sync(FileRegistry& overlay, DeviceTable& devices, const std::vector<WindowsPort>& ports);

 private:
  struct Registered {
    std::u16string name;  // "COM5:"
    std::string path;     // "\\.\COM5"
    std::u16string identity;
    std::u16string driverKey;     // its subkey under "Drivers\Active"
    std::u16string bluetoothKey;  // its Bluetooth table subkey, if any
  };
  std::map<std::u16string, Registered> byPort_;  // by the system's COM name
};

// One sync of ports that are never read again.
void addWindowsPorts(FileRegistry& overlay, DeviceTable& devices,
                     const std::vector<WindowsPort>& ports);

}  // namespace veltrana::platform

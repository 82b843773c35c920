#pragma once
// Desktop Windows has none of the handheld's driver keys. Its serial ports
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, described by the SetupAPI) are shown
// to the discovery as the handheld would list them: an active-driver entry
// under "Drivers\Active" with a "COMn:" name and a driver key, and a
// device-table mapping from that name to \\.\COMn. Only the overlay is
// written, never the system's registry.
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

// Registers each port under its own COM name when that is free ("COM30:", the
// display's "no port", never is), else under the next free number. A port
// whose device path the table already maps is left out. Volatile entries only.
void addWindowsPorts(FileRegistry& overlay, DeviceTable& devices,
                     const std::vector<WindowsPort>& ports);

}  // namespace veltrana::platform

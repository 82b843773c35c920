#pragma once
// The registry entries that make a device a port the discovery finds, as the
// handheld's drivers left them: an active-driver entry under "Drivers\Active"
// with a "COMn:" name and a driver key, and for Bluetooth-class ports a line
// in a Bluetooth port table. Both host views (sysfs, SERIALCOMM), the registry
// file's own mappings and --device write them through here.
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_table.h"
#include "platform/registry_file.h"

namespace veltrana::platform {

// "COM7:".
std::u16string comDeviceName(unsigned number);

// Whether a host port may be numbered n: never the display's "no port"
// (COM30:), and a Bluetooth-class port never with a number beginning with 2,
// since its driver key must read "Serial" and a digit other than 2.
bool hostPortMayUse(unsigned number, bool bluetoothClass);

// Windows numbers active-driver subkeys "01", "02"...; the first unused one.
std::u16string freshSubkey(const FileRegistry& registry, std::u16string_view parent);

struct ActiveDriver {
  std::u16string subkey;
  std::u16string name;  // "COM7:"
  std::u16string key;   // "Drivers\USB\ClientDrivers\..."
};
std::vector<ActiveDriver> activeDrivers(const FileRegistry& registry);

// A volatile active-driver entry; returns its key's path.
std::u16string addActiveDriver(FileRegistry& registry, std::u16string_view name,
                               std::u16string_view key, std::u16string_view pnpId);

// Lists the port in the Bluetooth table the discovery will read: the Widcomm
// table when it exists (the other is then ignored), else the Microsoft one.
// Volatile; returns its key's path.
std::u16string addBluetoothListing(FileRegistry& registry, unsigned number);

// The registry file's own mappings, the values of the key
// HKEY_LOCAL_MACHINE\Software\Veltrana\Devices such as "COM5:"="/dev/ttyUSB3".
// Problems go to warnings.
void addFileDeviceMappings(const FileRegistry& registry, DeviceTable& devices,
                           std::vector<std::string>& warnings);

// A --device NAME=PATH mapping, with a plain serial active-driver entry unless
// the registry already lists the name.
void addExtraDevice(FileRegistry& registry, DeviceTable& devices, const std::u16string& name,
                    const std::string& path);

}  // namespace veltrana::platform

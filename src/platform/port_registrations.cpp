/*
 * Writes and reads the registry entries that announce serial ports, and fills the device table
 * that maps port names to host paths. New entries get the lowest free numbered subkey and volatile
 * values. addExtraDevice ties both sides together: it maps the device first, then looks through
 * the active drivers and adds an entry only if the name is missing.
 */
#include "platform/port_registrations.h"

#include <algorithm>

#include "platform/registry_keys.h"
#include "platform/sentinel_port.h"
#include "platform/text.h"

namespace veltrana::platform {

namespace {

constexpr std::u16string_view kDeviceMappings = u"Software\\Veltrana\\Devices";

std::u16string decimal(unsigned number) { return utf8ToUtf16(std::to_string(number)); }

}  // namespace

std::u16string comDeviceName(unsigned number) { return u"COM" + decimal(number) + u":"; }

bool hostPortMayUse(unsigned number, bool bluetoothClass) {
  if (number == kSentinelComNumber) return false;
  // The test is on the first decimal digit, not the value: a Bluetooth-class port is refused 2, 20
  // and 215 but may have 12.
  return !bluetoothClass || std::to_string(number).front() != '2';
}

std::u16string freshSubkey(const FileRegistry& registry, std::u16string_view parent) {
  const auto names = registry.subkeyNames(parent);
  // Gaps are reused: with "01" and "03" taken the result is "02". Only one-digit numbers are
  // padded, so "09" is followed by "10". Nothing is reserved here; the name stays free until the
  // caller writes under it.
  for (unsigned n = 1;; ++n) {
    std::u16string name = decimal(n);
    if (name.size() < 2) name.insert(name.begin(), u'0');
    if (std::find(names.begin(), names.end(), name) == names.end()) return name;
  }
}

std::vector<ActiveDriver> activeDrivers(const FileRegistry& registry) {
  std::vector<ActiveDriver> drivers;
  for (const auto& subkey : registry.subkeyNames(kActiveDriversKey)) {
    const std::u16string path = std::u16string(kActiveDriversKey) + u"\\" + subkey;
    // An entry without a name or key is still listed, with empty text in its place.
    drivers.push_back({subkey, registry.readText(path, u"Name").value_or(u""),
                       registry.readText(path, u"Key").value_or(u"")});
  }
  return drivers;
}

std::u16string addActiveDriver(FileRegistry& registry, std::u16string_view name,
                               std::u16string_view key, std::u16string_view pnpId) {
  std::u16string path =
      std::u16string(kActiveDriversKey) + u"\\" + freshSubkey(registry, kActiveDriversKey);
  registry.setVolatileText(path, u"Name", name);
  registry.setVolatileText(path, u"Key", key);
  registry.setVolatileText(path, u"PnpId", pnpId);
  return path;
}

std::u16string addBluetoothListing(FileRegistry& registry, unsigned number) {
  // The two tables hold the port differently: port 7 is the number 7 in the Widcomm table and the
  // text "COM7", without the colon of comDeviceName, in the Microsoft one.
  if (registry.keyExists(kWidcommApplicationsKey)) {
    std::u16string path = std::u16string(kWidcommApplicationsKey) + u"\\" +
                          freshSubkey(registry, kWidcommApplicationsKey);
    registry.setVolatileText(path, u"Name", u"Generic Serial");
    registry.setVolatileNumber(path, u"ComPortNumber", number);
    return path;
  }
  std::u16string path = std::u16string(kMicrosoftBluetoothPortsKey) + u"\\" +
                        freshSubkey(registry, kMicrosoftBluetoothPortsKey);
  registry.setVolatileText(path, u"Port", u"COM" + decimal(number));
  return path;
}

void addFileDeviceMappings(const FileRegistry& registry, DeviceTable& devices,
                           std::vector<std::string>& warnings) {
  for (const auto& [name, path] : registry.textValues(kDeviceMappings)) {
    // A bad entry costs one warning and the remaining mappings are still added.
    if (name.empty() || path.empty()) {
      warnings.push_back("registry: HKEY_LOCAL_MACHINE\\Software\\Veltrana\\Devices: \"" +
                         utf16ToUtf8(name) + "\" needs a device name and a path");
      continue;
    }
    devices.add(name, utf16ToUtf8(path));
  }
}

void addExtraDevice(FileRegistry& registry, DeviceTable& devices, const std::u16string& name,
                    const std::string& path) {
  devices.add(name, path);
  const auto drivers = activeDrivers(registry);
  // Names are compared exactly, so a different case or a lacking colon counts as not listed and
  // adds a second entry.
  const bool listed = std::any_of(drivers.begin(), drivers.end(),
                                  [&](const ActiveDriver& d) { return d.name == name; });
  if (!listed) {
    addActiveDriver(registry, name, u"Drivers\\BuiltIn\\Serial_device", utf8ToUtf16(path));
  }
}

}  // namespace veltrana::platform

/*
 * Turns the host's serial ports into entries the discovery can read. findWindowsPorts collects
 * ports from the SERIALCOMM key and fills in the hardware ids from the SetupAPI, matching the two
 * by COM number. classify then sorts each port by those texts, and sync writes a driver key, an
 * active-driver entry and a device mapping for it. What sync wrote is remembered in byPort_, so a
 * later sync can take back exactly those entries, and the same object must be used for each
 * re-read.
 */
#include "platform/win32/host_view_win32.h"

// clang-format off
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cwctype>
#include <map>
#include <optional>
#include <set>

#include "platform/port_registrations.h"
#include "platform/registry_keys.h"
#include "platform/text.h"
#include "platform/win32/wide.h"

namespace veltrana::platform {
namespace {

std::u16string number(unsigned n) { return utf8ToUtf16(std::to_string(n)); }

// The length limit leaves at most six digits, so n cannot exceed 999999 or overflow. "COM12" gives
// 1, then 1 * 10 + 2 = 12; "COM", "COM0" and "COM5:" give none.
std::optional<unsigned> comNumber(std::u16string_view name) {
  if (name.size() < 4 || name.size() > 9 || !name.starts_with(u"COM")) return std::nullopt;
  unsigned n = 0;
  for (char16_t c : name.substr(3)) {
    if (c < u'0' || c > u'9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - u'0');
  }
  return n == 0 ? std::nullopt : std::optional(n);
}

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  // std::equal reads prefix.size() units from text, so a shorter text has to be turned away first.
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char16_t a, char16_t b) { return std::towupper(a) == std::towupper(b); });
}

bool containsNoCase(std::u16string_view text, std::u16string_view part) {
  // The sum keeps a part longer than text from wrapping below zero, as a subtraction of the
  // unsigned sizes would. An empty part is found at once.
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (startsWithNoCase(text.substr(at), part)) return true;
  }
  return false;
}

// "\Device\VCP0" gives "vcp": the driver's device name without its number, in
// lower case so it never reads as the "Serial" the discovery looks for.
std::u16string driverName(const WindowsPort& port) {
  // Without a backslash find_last_of gives npos, and npos + 1 is 0, so the whole text is kept.
  std::u16string name = port.deviceObject.substr(port.deviceObject.find_last_of(u'\\') + 1);
  while (!name.empty() && name.back() >= u'0' && name.back() <= u'9') name.pop_back();
  for (auto& c : name) c = static_cast<char16_t>(std::towlower(c));
  // Reached with an empty name when the device object is empty or its last part is digits alone.
  return name.empty() ? u"serial" : name;
}

// The discovery classifies by these keys, as on the handheld: "USB" keeps a
// port open between trials, "Serial_" is a plain serial driver, "Serial" and
// the COM number a Bluetooth-class instance that the port table re-admits.
std::u16string driverKeyFor(const WindowsPort& port, unsigned n) {
  // A wired port's key carries the system's COM name, a Bluetooth one the number picked for it.
  // "\Device\Serial4" on COM5 gives "Drivers\BuiltIn\serial\Serial_COM5"; a Bluetooth port given 8
  // gives "Drivers\BuiltIn\Serial8".
  switch (classify(port)) {
    case WindowsPortKind::Uart:
      return u"Drivers\\BuiltIn\\" + driverName(port) + u"\\Serial_" + port.comName;
    case WindowsPortKind::Usb:
      return u"Drivers\\USB\\ClientDrivers\\" + driverName(port) + u"\\" + port.comName;
    case WindowsPortKind::Bluetooth:
      return u"Drivers\\BuiltIn\\Serial" + number(n);
  }
  return {};
}

// The port's own number when it is free, else the next one a host port may use.
unsigned pickNumber(const WindowsPort& port, unsigned wanted, const std::set<unsigned>& taken) {
  // The search only goes upwards from the port's own number: with 5 and 6 taken, COM5 becomes 7,
  // provided hostPortMayUse allows 7.
  const bool bluetooth = classify(port) == WindowsPortKind::Bluetooth;
  auto usable = [&](unsigned n) { return hostPortMayUse(n, bluetooth) && !taken.contains(n); };
  while (!usable(wanted)) ++wanted;
  return wanted;
}

// Joins the numbers of the active-driver entries and of the device table, since a name used in
// either would clash. An entry without a name, or one that is not a COM name, reserves nothing.
std::set<unsigned> takenNumbers(const FileRegistry& registry, const DeviceTable& devices) {
  std::set<unsigned> taken;
  auto note = [&](std::u16string name) {
    if (name.ends_with(u':')) name.pop_back();
    if (auto n = comNumber(name)) taken.insert(*n);
  };
  for (const auto& subkey : registry.subkeyNames(kActiveDriversKey)) {
    note(registry.readText(std::u16string(kActiveDriversKey) + u"\\" + subkey, u"Name")
             .value_or(u""));
  }
  for (const auto& device : devices.devices()) note(device.name);
  return taken;
}

// What tells one device from another that later took its COM number.
std::u16string identityOf(const WindowsPort& port) {
  // The friendly name is left out, so a change to it alone does not register the port anew. A
  // hardware id that appears or changes does.
  return port.deviceObject + u"|" + port.hardwareId;
}

// ---- the system's own lists -------------------------------------------------

std::u16string readTextValue(HKEY key, const wchar_t* name) {
  // Room for 256 units; a longer value fails the query and reads as empty, as does one that is not
  // REG_SZ.
  std::wstring buffer(256, L'\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  buffer.resize(size / sizeof(wchar_t));
  while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
  return narrowWide(buffer);
}

// SERIALCOMM: value name the device object, data the COM name.
std::map<unsigned, WindowsPort> serialCommPorts() {
  std::map<unsigned, WindowsPort> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    // Both sizes are overwritten by each call, so they have to be set again on every round.
    DWORD nameLength = 256;
    wchar_t data[64];
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    const LONG status = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    // dataSize counts bytes and may include the closing null, which the next line strips;
    // nameLength never includes it.
    std::wstring comName(data, dataSize / sizeof(wchar_t));
    while (!comName.empty() && comName.back() == L'\0') comName.pop_back();
    WindowsPort port{narrowWide(comName), narrowWide({name, nameLength}), {}, {}};
    // Keyed by number, so COM10 sorts after COM9, where text order would put it before COM2. If
    // two values name the same number, the first one listed stays.
    if (auto n = comNumber(port.comName)) ports.emplace(*n, std::move(port));
  }
  ::RegCloseKey(key);
  return ports;
}

std::u16string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  // The buffer starts as zeros and the call may fill all but its last 4 bytes, so two null units
  // remain at the end even if the stored text has no terminator.
  wchar_t buffer[512] = {};
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                           reinterpret_cast<BYTE*>(buffer), sizeof buffer - 4,
                                           nullptr)) {
    return {};
  }
  return narrowWide(buffer);  // a multi-string's first entry
}

void describeFromSetupApi(std::map<unsigned, WindowsPort>& ports) {
  // DIGCF_PRESENT leaves out devices that are installed but not plugged in. The GUID gets its
  // definition from initguid.h, which therefore has to come before devguid.h.
  HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  // SetupDiEnumDeviceInfo fails unless cbSize is set beforehand.
  device.cbSize = sizeof device;
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::u16string portName = readTextValue(key, L"PortName");
    ::RegCloseKey(key);
    auto n = comNumber(portName);
    // The check comes before ports[*n], which would otherwise add an empty port for a number
    // SERIALCOMM does not list. Ports the SetupAPI does not describe keep empty texts.
    if (!n || !ports.contains(*n)) continue;
    ports[*n].friendlyName = deviceProperty(set, device, SPDRP_FRIENDLYNAME);
    ports[*n].hardwareId = deviceProperty(set, device, SPDRP_HARDWAREID);
  }
  ::SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

// Bluetooth is tested first, so it wins when a port matches both groups. The device object decides
// when the hardware id is empty: "\Device\BthModem0" is Bluetooth, "\Device\VCP0" is Usb, and
// whatever matches nothing is Uart.
WindowsPortKind classify(const WindowsPort& port) {
  if (startsWithNoCase(port.hardwareId, u"BTHENUM\\") ||
      containsNoCase(port.deviceObject, u"BthModem")) {
    return WindowsPortKind::Bluetooth;
  }
  if (startsWithNoCase(port.hardwareId, u"USB\\") ||
      startsWithNoCase(port.hardwareId, u"FTDIBUS\\") ||
      containsNoCase(port.deviceObject, u"USB") || containsNoCase(port.deviceObject, u"VCP")) {
    return WindowsPortKind::Usb;
  }
  return WindowsPortKind::Uart;
}

std::vector<WindowsPort> findWindowsPorts() {
  auto ports = serialCommPorts();
  describeFromSetupApi(ports);
  std::vector<WindowsPort> found;
  for (auto& [n, port] : ports) found.push_back(std::move(port));
  return found;
}

void WindowsPortRegistrations::sync(FileRegistry& overlay, DeviceTable& devices,
                                    const std::vector<WindowsPort>& ports) {
  // Entries that are gone or changed hands are removed before the numbers and paths in use are
  // gathered. If another device took COM5, the old entry first gives up "COM5:" and its path, and
  // the loop below can register the newcomer under them.
  std::map<std::u16string, std::u16string> present;
  for (const auto& port : ports) present.emplace(port.comName, identityOf(port));
  for (auto it = byPort_.begin(); it != byPort_.end();) {
    const auto now = present.find(it->first);
    if (now != present.end() && now->second == it->second.identity) {
      ++it;
      continue;
    }
    // Refers into the map, so all its texts are used before the erase below destroys them.
    const Registered& gone = it->second;
    overlay.removeVolatileKey(gone.driverKey);
    if (!gone.bluetoothKey.empty()) overlay.removeVolatileKey(gone.bluetoothKey);
    devices.remove(gone.name, gone.path);
    it = byPort_.erase(it);
  }
  auto taken = takenNumbers(overlay, devices);
  std::set<std::string> mapped;
  for (const auto& device : devices.devices()) mapped.insert(device.path);
  for (const auto& port : ports) {
    const auto wanted = comNumber(port.comName);
    // The path keeps the system's COM name even when the shown number differs: COM30 may appear
    // under a higher name but still opens as \\.\COM30.
    const std::string path = "\\\\.\\" + utf16ToUtf8(port.comName);
    // A port in byPort_ is skipped, which is how it keeps its name from one sync to the next. A
    // path mapped by someone else is left to that mapping.
    if (!wanted || byPort_.contains(port.comName) || mapped.contains(path)) continue;
    const unsigned n = pickNumber(port, *wanted, taken);
    Registered added{comDeviceName(n), path, identityOf(port), {}, {}};
    added.driverKey = addActiveDriver(overlay, added.name, driverKeyFor(port, n),
                                      port.hardwareId.empty() ? port.comName : port.hardwareId);
    if (classify(port) == WindowsPortKind::Bluetooth) {
      added.bluetoothKey = addBluetoothListing(overlay, n);
    }
    devices.add(added.name, added.path);
    // Keeps the next port in this same loop from picking the number just given out.
    taken.insert(n);
    byPort_.emplace(port.comName, std::move(added));
  }
}

void addWindowsPorts(FileRegistry& overlay, DeviceTable& devices,
                     const std::vector<WindowsPort>& ports) {
  // The temporary object's record is lost on return, while the entries it wrote stay in the
  // overlay and the table.
  WindowsPortRegistrations().sync(overlay, devices, ports);
}

}  // namespace veltrana::platform

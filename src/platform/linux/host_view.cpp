#include "platform/linux/host_view.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "platform/registry_keys.h"
#include "platform/text.h"

namespace veltrana::platform {

namespace fs = std::filesystem;

namespace {

std::u16string widen(std::string_view text) { return utf8ToUtf16(text); }

// ---- sysfs ---------------------------------------------------------------

std::optional<unsigned> numberAfter(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 6 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return static_cast<unsigned>(std::stoul(std::string(digits)));
}

std::optional<std::pair<HostPortKind, unsigned>> classify(std::string_view ttyName) {
  static constexpr std::pair<std::string_view, HostPortKind> kPrefixes[] = {
      {"ttyUSB", HostPortKind::UsbSerial},
      {"ttyACM", HostPortKind::UsbAcm},
      {"ttyS", HostPortKind::Uart},
      {"rfcomm", HostPortKind::Rfcomm},
  };
  for (auto [prefix, kind] : kPrefixes) {
    if (auto number = numberAfter(ttyName, prefix)) return std::pair{kind, *number};
  }
  return std::nullopt;
}

std::string readWord(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}

std::string readLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

std::set<std::string> activeConsoles(const fs::path& sysRoot) {
  std::ifstream in(sysRoot / "class/tty/console/active");
  std::set<std::string> names;
  for (std::string name; in >> name;) names.insert(name);
  return names;
}

std::string linkTarget(const fs::path& link) {
  std::error_code error;
  return fs::read_symlink(link, error).filename().string();
}

// Recent kernels hang a serial-base port and controller between a UART's tty
// and its hardware device; the driver that matters sits above them.
std::string driverOf(fs::path device) {
  for (int depth = 0; depth < 8 && device.has_relative_path(); ++depth) {
    if (linkTarget(device / "subsystem") != "serial-base") return linkTarget(device / "driver");
    device = device.parent_path();
  }
  return {};
}

// The USB device (the directory with idVendor and idProduct) above an
// interface or a usb-serial port: its ids and the strings it gives.
void readUsbDevice(fs::path device, HostPort& port) {
  for (int depth = 0; depth < 8 && device.has_relative_path(); ++depth) {
    std::string vendor = readWord(device / "idVendor");
    std::string product = readWord(device / "idProduct");
    if (!vendor.empty() && !product.empty()) {
      port.usbId = vendor.append(":").append(product);
      port.manufacturer = readLine(device / "manufacturer");
      port.product = readLine(device / "product");
      return;
    }
    device = device.parent_path();
  }
}

std::optional<HostPort> inspect(const std::string& ttyName, const fs::path& ttyDir) {
  auto kind = classify(ttyName);
  if (!kind) return std::nullopt;
  HostPort port;
  port.kind = kind->first;
  port.ttyName = ttyName;
  port.number = kind->second;
  std::error_code error;
  fs::path device = fs::canonical(ttyDir / "device", error);
  bool hasDevice = !error;
  switch (port.kind) {
    case HostPortKind::Uart: {
      // Type 0 (unknown) is a phantom: the kernel reserves ttyS0..3 and more
      // whether or not a UART answers there.
      std::string type = readWord(ttyDir / "type");
      if (!hasDevice || type.empty() || type == "0") return std::nullopt;
      port.driver = driverOf(device);
      break;
    }
    case HostPortKind::UsbSerial:
    case HostPortKind::UsbAcm:
      if (!hasDevice) return std::nullopt;
      port.driver = driverOf(device);
      readUsbDevice(device, port);
      break;
    case HostPortKind::Rfcomm:  // registered without a parent device
      port.driver = "rfcomm";
      port.address = readWord(ttyDir / "address");
      break;
  }
  return port;
}

// ---- names and keys --------------------------------------------------------

// Names follow the tty, so a device keeps its name whatever else is attached:
// ttySn is COM(n+1) as on a PC, ttyUSBn COM(100+n), ttyACMn COM(200+n) and
// rfcommn COM(300+n). A name already taken moves to the next free number.
// COM30: is skipped, and an RFCOMM number never begins with 2, since its
// driver key must stay Bluetooth-class ("Serial" followed by a digit but 2).
unsigned pickNumber(const HostPort& port, const std::set<std::u16string>& taken) {
  static constexpr unsigned kBase[] = {1, 100, 200, 300};
  unsigned number = kBase[static_cast<int>(port.kind)] + port.number;
  auto usable = [&](unsigned n) {
    return hostPortMayUse(n, port.kind == HostPortKind::Rfcomm) &&
           !taken.contains(comDeviceName(n));
  };
  while (!usable(number)) ++number;
  return number;
}

// The discovery classifies by these keys: "USB" keeps a port open between
// trials; "Serial" followed by '_' is a plain serial driver; "Serial" followed
// by the COM number is a Bluetooth-class instance that the Bluetooth port
// table ("Port"="COMn", matched as "Serialn") makes eligible again.
std::u16string driverKeyFor(const HostPort& port, unsigned number) {
  std::u16string tty = widen(port.ttyName);
  switch (port.kind) {
    case HostPortKind::Uart:
      return u"Drivers\\BuiltIn\\" + (port.driver.empty() ? u"uart" : widen(port.driver)) +
             u"\\Serial_" + tty;
    case HostPortKind::UsbSerial:
      return u"Drivers\\USB\\ClientDrivers\\" +
             (port.driver.empty() ? u"usbserial" : widen(port.driver)) + u"\\" + tty;
    case HostPortKind::UsbAcm:
      return u"Drivers\\USB\\ClientDrivers\\cdc_acm\\" + tty;
    case HostPortKind::Rfcomm:
      return u"Drivers\\BuiltIn\\Serial" + widen(std::to_string(number));
  }
  return {};
}

std::set<std::u16string> takenNames(const FileRegistry& registry, const DeviceTable& devices) {
  std::set<std::u16string> taken;
  for (const auto& driver : activeDrivers(registry)) taken.insert(driver.name);
  for (const auto& device : devices.devices()) taken.insert(device.name);
  return taken;
}

fs::path comparable(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}

}  // namespace

std::vector<HostPort> findHostPorts(const fs::path& sysRoot) {
  std::map<std::string, fs::path> ttys;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(sysRoot / "class/tty", error)) {
    ttys.emplace(entry.path().filename().string(), entry.path());
  }
  // Some kernels leave RFCOMM ttys out of the class listing; they always sit here.
  for (const auto& entry : fs::directory_iterator(sysRoot / "devices/virtual/tty", error)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("rfcomm")) ttys.emplace(name, entry.path());
  }
  auto consoles = activeConsoles(sysRoot);
  std::vector<HostPort> ports;
  for (const auto& [name, dir] : ttys) {
    if (consoles.contains(name)) continue;
    if (auto port = inspect(name, dir)) ports.push_back(std::move(*port));
  }
  std::sort(ports.begin(), ports.end(), [](const HostPort& a, const HostPort& b) {
    return std::pair{a.kind, a.number} < std::pair{b.kind, b.number};
  });
  return ports;
}

std::string describeHostPort(const HostPort& port, const fs::path& devicePath) {
  std::vector<std::string> parts;
  auto add = [&parts](std::string part) {
    if (!part.empty()) parts.push_back(std::move(part));
  };
  switch (port.kind) {
    case HostPortKind::Uart:
      add(port.driver);
      add("UART");
      break;
    case HostPortKind::UsbSerial:
    case HostPortKind::UsbAcm:
      add(port.manufacturer);
      add(port.product);
      if (port.manufacturer.empty() && port.product.empty()) add(port.driver);
      if (!port.usbId.empty()) add("[" + port.usbId + "]");
      break;
    case HostPortKind::Rfcomm:
      add("Bluetooth RFCOMM");
      add(port.address);
      break;
  }
  add(devicePath.string());
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

void HostPortRegistrations::sync(FileRegistry& registry, DeviceTable& devices,
                                 const std::vector<HostPort>& ports, const fs::path& devRoot) {
  std::set<std::string> present;
  for (const auto& port : ports) present.insert(port.ttyName);
  for (auto it = byTty_.begin(); it != byTty_.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    const Registered& gone = it->second;
    registry.removeVolatileKey(gone.driverKey);
    if (!gone.bluetoothKey.empty()) registry.removeVolatileKey(gone.bluetoothKey);
    devices.remove(gone.name, gone.path);
    it = byTty_.erase(it);
  }
  auto taken = takenNames(registry, devices);
  std::set<fs::path> mappedPaths;
  for (const auto& device : devices.devices()) mappedPaths.insert(comparable(device.path));
  for (const auto& port : ports) {
    fs::path path = devRoot / port.ttyName;
    const std::u16string description = widen(describeHostPort(port, path));
    if (auto known = byTty_.find(port.ttyName); known != byTty_.end()) {
      registry.setVolatileText(known->second.driverKey, u"PnpId", description);
      continue;
    }
    if (mappedPaths.contains(comparable(path))) continue;
    unsigned number = pickNumber(port, taken);
    Registered added{comDeviceName(number), path.string(), {}, {}};
    added.driverKey =
        addActiveDriver(registry, added.name, driverKeyFor(port, number), description);
    if (port.kind == HostPortKind::Rfcomm)
      added.bluetoothKey = addBluetoothListing(registry, number);
    devices.add(added.name, added.path);
    taken.insert(added.name);
    byTty_.emplace(port.ttyName, std::move(added));
  }
}

void addHostPorts(FileRegistry& registry, DeviceTable& devices, const std::vector<HostPort>& ports,
                  const fs::path& devRoot) {
  HostPortRegistrations().sync(registry, devices, ports, devRoot);
}

}  // namespace veltrana::platform

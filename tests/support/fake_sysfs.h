#pragma once
// A small /sys with the shapes the kernel gives each kind of serial tty, for
// the host view to read; tests add and unplug devices while it runs.
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_folder.h"

namespace veltrana::testing {

namespace fs = std::filesystem;

// A small /sys with the shapes the kernel gives each kind of serial tty.
class FakeSysfs {
 public:
  FakeSysfs() {
    fs::create_directories(root() / "class/tty");
    fs::create_directories(root() / "devices/virtual/tty");
  }
  const fs::path& root() const { return scratch_.path(); }

  // ttyUSB: tty -> usb-serial port (driver) -> interface -> USB device (ids).
  void usbSerial(const std::string& tty, const std::string& driver, const std::string& usbDevice,
                 const std::string& vendor, const std::string& product,
                 const std::string& strings = {}) {
    fs::path device = usb(usbDevice, vendor, product);
    if (!strings.empty()) {
      std::ofstream(device / "manufacturer") << strings.substr(0, strings.find('|')) << "\n";
      std::ofstream(device / "product") << strings.substr(strings.find('|') + 1) << "\n";
    }
    fs::path port = device / (usbDevice + ":1.0") / tty;
    fs::create_directories(port);
    linkDriver(port, "usb-serial", driver);
    ttyUnder(port, tty);
  }
  // ttyACM: tty -> USB interface bound to cdc_acm -> USB device (ids).
  void acm(const std::string& tty, const std::string& usbDevice, const std::string& vendor,
           const std::string& product) {
    fs::path interface = usb(usbDevice, vendor, product) / (usbDevice + ":1.0");
    fs::create_directories(interface);
    linkDriver(interface, "usb", "cdc_acm");
    ttyUnder(interface, tty);
  }
  // ttyS on a recent kernel: tty -> serial-base port -> serial-base ctrl -> pnp device.
  void uart(const std::string& tty, const std::string& type, const std::string& pnp) {
    fs::path hardware = root() / "devices/pnp0" / pnp;
    fs::path port = hardware / (pnp + ":0") / (pnp + ":0.0");
    fs::create_directories(port);
    linkDriver(hardware, "pnp", "serial");
    linkDriver(port.parent_path(), "serial-base", "ctrl");
    linkDriver(port, "serial-base", "port");
    fs::path dir = ttyUnder(port, tty);
    if (!type.empty()) std::ofstream(dir / "type") << type << "\n";
  }
  void rfcomm(const std::string& tty, bool inClass) {
    fs::path dir = root() / "devices/virtual/tty" / tty;
    fs::create_directories(dir);
    std::ofstream(dir / "address") << "00:11:22:33:44:55\n";
    std::ofstream(dir / "channel") << "1\n";
    if (inClass) fs::create_directory_symlink(dir, root() / "class/tty" / tty);
  }
  void virtualTty(const std::string& tty) {
    fs::path dir = root() / "devices/virtual/tty" / tty;
    fs::create_directories(dir);
    fs::create_directory_symlink(dir, root() / "class/tty" / tty);
  }
  // The tty and the device above it go, as on an unplug.
  void unplug(const std::string& tty) {
    fs::path dir = fs::canonical(root() / "class/tty" / tty);
    fs::remove(root() / "class/tty" / tty);
    fs::remove_all(dir.parent_path().parent_path());
  }
  void console(const std::string& active) {
    virtualTty("console");
    std::ofstream(root() / "devices/virtual/tty/console/active") << active << "\n";
  }

 private:
  fs::path usb(const std::string& name, const std::string& vendor, const std::string& product) {
    fs::path device = root() / "devices/pci0000:00/0000:00:14.0/usb1" / name;
    fs::create_directories(device);
    std::ofstream(device / "idVendor") << vendor << "\n";
    std::ofstream(device / "idProduct") << product << "\n";
    return device;
  }
  void linkDriver(const fs::path& device, const std::string& bus, const std::string& driver) {
    fs::path busDir = root() / "bus" / bus;
    fs::create_directories(busDir / "drivers" / driver);
    fs::create_directory_symlink(busDir, device / "subsystem");
    fs::create_directory_symlink(busDir / "drivers" / driver, device / "driver");
  }
  fs::path ttyUnder(const fs::path& device, const std::string& tty) {
    fs::path dir = device / "tty" / tty;
    fs::create_directories(dir);
    fs::create_directory_symlink(device, dir / "device");
    fs::create_directory_symlink(dir, root() / "class/tty" / tty);
    return dir;
  }

  TempFolder scratch_{"veltrana-sysfs"};
};

}  // namespace veltrana::testing

/*
 * Hands the base class its list of transport kinds in a fixed order: those passed in as added stay
 * in front, then the gpsd kind, then the COM ports at the very end.
 */
#include "platform/win32/serial_win32.h"

#include <utility>

#include "platform/gpsd_stream.h"
#include "platform/win32/com_port_win32.h"

namespace veltrana::platform {

namespace {

std::vector<std::unique_ptr<TransportKind>> windowsTransports(
    std::vector<std::unique_ptr<TransportKind>> kinds) {
  kinds.push_back(gpsdTransport());
  kinds.push_back(comTransport());
  return kinds;
}

}  // namespace

Win32SerialPorts::Win32SerialPorts(const DeviceTable& devices,
                                   std::vector<std::unique_ptr<TransportKind>> added)
    : TransportSerialPorts(devices, windowsTransports(std::move(added))) {}

}  // namespace veltrana::platform

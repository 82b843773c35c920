/*
 * Puts together the ordered list of transport kinds, the added ones first, and hands it with the
 * device table to TransportSerialPorts.
 */
#include "platform/linux/serial_linux.h"

#include <utility>

#include "platform/gpsd_stream.h"

namespace veltrana::platform {

namespace {

std::vector<std::unique_ptr<TransportKind>> linuxTransports(
    std::filesystem::path lockDir, std::vector<std::unique_ptr<TransportKind>> kinds) {
  kinds.push_back(gpsdTransport());
  kinds.push_back(ttyTransport(std::move(lockDir)));
  return kinds;
}

}  // namespace

LinuxSerialPorts::LinuxSerialPorts(const DeviceTable& devices, std::filesystem::path lockDir,
                                   std::vector<std::unique_ptr<TransportKind>> added)
    : TransportSerialPorts(devices, linuxTransports(std::move(lockDir), std::move(added))) {}

}  // namespace veltrana::platform

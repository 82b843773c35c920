#pragma once
// The serial role on Windows: COM ports through the communications API, and
// the kinds the composition adds before them.
#include <memory>
#include <vector>

#include "platform/device_table.h"
#include "platform/transport_ports.h"

namespace veltrana::platform {

class Win32SerialPorts : public TransportSerialPorts {
 public:
  explicit Win32SerialPorts(const DeviceTable& devices,
                            std::vector<std::unique_ptr<TransportKind>> added = {});
};

}  // namespace veltrana::platform

#pragma once
// The serial role on Linux: gpsd's stream for "gpsd://" paths, ttys for the rest.
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/device_table.h"
#include "platform/linux/device_claim.h"
#include "platform/linux/tty_port.h"
#include "platform/transport_ports.h"

namespace veltrana::platform {

class LinuxSerialPorts : public TransportSerialPorts {
 public:
  // UUCP lock files are looked for, and ours written, in lockDir. Kinds of
  // port the composition adds (the receiver inside the program) come first.
  explicit LinuxSerialPorts(const DeviceTable& devices,
                            std::filesystem::path lockDir = kDefaultLockDir,
                            std::vector<std::unique_ptr<TransportKind>> added = {});
};

}  // namespace veltrana::platform

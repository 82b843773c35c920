#pragma once
// The port listing (--list-ports), made by the search's own rules: the
// enumeration with its Bluetooth-class rule, the scan's exclusions, and the
// names only the multiplexer or the fixed-name scan reach.
#include <string>
#include <vector>

#include "platform/services.h"

namespace veltrana::ports {

// knownNames: every device name the serial layer can open; warnings: the
// registry file's, printed at the end; namedDevices: the --device names, which
// the connect tries first.
std::string describePorts(const platform::Services& services,
                          const std::vector<std::u16string>& knownNames,
                          const std::vector<std::string>& warnings,
                          const std::vector<std::u16string>& namedDevices = {});

}  // namespace veltrana::ports

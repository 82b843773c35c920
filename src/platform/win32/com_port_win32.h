#pragma once
// COM ports through the Win32 communications API, as a transport of the
// serial role.
#include <cstdint>
#include <memory>

#include "platform/serial_transport.h"

namespace veltrana::platform {

namespace com {
// Where the caller's time-outs set no total limit (all zero, or an interval
// alone), Windows would wait for the buffer to fill; a read still ends after
// this long, as it does on Linux.
inline constexpr std::uint32_t kLongestReadMs = 1000;
}  // namespace com

// Serves every path ("\\.\COM5"): it comes last among the kinds.
std::unique_ptr<TransportKind> comTransport();

}  // namespace veltrana::platform

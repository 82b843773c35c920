#pragma once
// What the probes look for in bytes read from a port.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace veltrana::ports {

// The received bytes from offset on, up to the first zero byte. Empty when no
// more than offset bytes arrived.
std::string_view examinedText(std::span<const std::uint8_t> received, std::size_t offset);

}  // namespace veltrana::ports

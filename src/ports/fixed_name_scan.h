#pragma once
// Last resort of the discovery: well-known port names at every rate.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "receiver/receiver_context.h"

namespace veltrana {

inline constexpr std::array<std::u16string_view, 9> fixedPortNames = {
    u"COM2:", u"COM3:", u"COM4:", u"COM5:", u"COM6:", u"COM7:", u"COM8:", u"COM9:", u"COM1:"};

// 115600 is not a standard rate; it is tried as well as 115200.
inline constexpr std::array<std::int32_t, 8> fixedBaudRates = {38400,  9600,  4800,  115600,
                                                               115200, 57600, 19200, 14400};

// Names outer, rates inner. True when reception started; portName and
// baudRate then name the port. Passes by the devices already tried.
bool scanFixedNames(ReceiverContext& context, std::span<const std::u16string> alreadyTried = {});

}  // namespace veltrana

#pragma once
// The search of the enumerated candidate list for a receiver.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/serial.h"
#include "receiver/receiver_context.h"

namespace veltrana {

inline constexpr std::array<std::int32_t, 8> scanBaudRates = {38400,  9600,  4800,  115600,
                                                              115200, 57600, 19200, 14400};

inline constexpr std::array<std::u16string_view, 3> excludedDriverKeys = {
    u"BTOBserial", u"BTIBserial", u"ASIC5_BTUR"};

inline constexpr platform::Timeouts kQuickProbeTimeouts{.readInterval = 1000,
                                                        .readTotalConstant = 1000};
inline constexpr platform::Timeouts kRateTrialTimeouts{
    .readInterval = 3000, .readTotalConstant = 3000, .writeTotalConstant = 3000};
inline constexpr std::int32_t kQuickProbeBaud = 9600;
inline constexpr std::size_t kQuickProbeReadBytes = 10;

// What pass 1 decides of each entry before it tries any: Bluetooth-class
// from the driver key, and never eligible with an excluded driver key.
void classifyForScan(PortEntry& entry);

// Quick probe then rate trials, first for the ports that are not
// Bluetooth-class, then for those that are; the fixed-name scan last on
// versions from 5.2, which passes by the devices already tried. Does nothing
// while reception is active.
void scanPorts(ReceiverContext& context, std::span<const std::u16string> alreadyTried = {});

}  // namespace veltrana

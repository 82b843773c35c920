#pragma once
// Linux ttys as a transport of the serial role (termios2 for any rate), and
// the few tty operations the receiver tools share.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/linux/device_claim.h"
#include "platform/serial.h"
#include "platform/serial_transport.h"

namespace veltrana::platform {

// The kernel's termios2 is the only way to set rates such as 14400 or 115600.
namespace tty {
bool makeRaw(int fd);
// The output rate in bits per second; on a pseudo-terminal master this is the
// rate the slave side last set.
std::optional<std::uint32_t> lineRate(int fd);
// True when the line runs at a rate set by number rather than by one of the
// classic speed codes, which stty and other programs show as speed 0.
std::optional<bool> rateIsCustom(int fd);

// A tty opened without time-outs reads with these: no interval limit and at
// most one second in all, so no read waits for ever.
inline constexpr Timeouts kDefaultTimeouts{.readTotalConstant = 1000};
// Where the caller's time-outs set no total limit (all zero, or an interval
// alone), a read still ends after this long.
inline constexpr std::uint32_t kLongestReadMs = 1000;
}  // namespace tty

// Serves every path: it comes last among the kinds. UUCP lock files are
// looked for, and ours written, in lockDir.
std::unique_ptr<TransportKind> ttyTransport(std::filesystem::path lockDir = kDefaultLockDir);

}  // namespace veltrana::platform

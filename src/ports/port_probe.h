#pragma once
// Taking one candidate port from a device name to a port being received from.
#include <cstddef>
#include <cstdint>

#include "receiver/port_entry.h"
#include "receiver/receiver_context.h"

namespace veltrana {

// Flags-and-attributes values of an open: the probes ask for the system-file
// attribute, every other open for none.
inline constexpr std::uint32_t kProbeOpenAttributes = 4;
inline constexpr std::uint32_t kPlainOpenAttributes = 0;

inline constexpr std::size_t kProbeReadBytes = 999;
inline constexpr std::size_t kReceptionTestBytes = 60;
// configureAndProbe skips what arrived first: it may be left from another rate.
inline constexpr std::size_t kProbeSkipBytes = 100;

// Opens when not open, configures from the entry, looks past the first 100
// bytes of one read for NMEA, then starts reception.
bool configureAndProbe(ReceiverContext& context, PortEntry& entry);
// Opens when not open, looks at one read at the port's current settings, then
// configures from the entry and starts reception.
bool probeAndConfigure(ReceiverContext& context, PortEntry& entry);
// Opens again whatever the entry holds and starts reception unconfigured.
bool openAndStart(ReceiverContext& context, PortEntry& entry);
// Ends any running reader, tests the entry's port for NMEA in 60-byte reads
// and starts the reader on it. Null or an unopened entry gives false.
bool startReception(ReceiverContext& context, PortEntry* entry);
// USB drivers lose their device when their port closes, so those stay open.
void closeUnlessUsb(ReceiverContext& context, PortEntry& entry);

}  // namespace veltrana

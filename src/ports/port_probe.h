#pragma once
// Taking one candidate port from a device name to a port being received from.
#include <cstddef>

#include "receiver/port_entry.h"
#include "receiver/receiver_context.h"

namespace veltrana {

inline constexpr std::size_t kProbeReadBytes = 999;
inline constexpr std::size_t kReceptionTestBytes = 60;
// probeAtEntrySettings skips what arrived first: it may be left from another rate.
inline constexpr std::size_t kProbeSkipBytes = 100;

// The two probes differ in the line settings the port is read at. Both open
// the entry's port when it is not open and start reception after a hit.
//
// At the entry's rate and framing, set before the read: for the fixed-name
// scan, which tries one device at rate after rate. Looks past the first 100
// bytes of one read for NMEA.
bool probeAtEntrySettings(ReceiverContext& context, PortEntry& entry);
// At whatever the port is set to now, and only then configured from the
// entry: for the first try, which reads the context's own port as it finds it.
bool probeAtCurrentSettings(ReceiverContext& context, PortEntry& entry);
// Opens again whatever the entry holds and starts reception unconfigured.
bool openAndStart(ReceiverContext& context, PortEntry& entry);
// Ends any running reader, tests the entry's port for NMEA in 60-byte reads
// and starts the reader on it. Null or an unopened entry gives false.
bool startReception(ReceiverContext& context, PortEntry* entry);
// USB drivers lose their device when their port closes, so those stay open.
void closeUnlessUsb(ReceiverContext& context, PortEntry& entry);

}  // namespace veltrana

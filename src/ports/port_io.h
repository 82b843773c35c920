#pragma once
// Serial steps shared by the probes and the scans.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "receiver/port_entry.h"
#include "receiver/receiver_context.h"

namespace veltrana::ports {

platform::SerialPorts& serialOf(const ReceiverContext& context);

// Stores the new handle in the entry at once; false when it is -1.
bool openEntry(ReceiverContext& context, PortEntry& entry, std::uint32_t shareMode,
               std::uint32_t attributes);
// Closes the entry's port if open; the handle becomes -1.
void closeEntry(ReceiverContext& context, PortEntry& entry);

// Reads the line settings, lets change alter some members and writes them
// back. On failure the port is closed unless USB and the result is false.
bool adjustLineSettings(ReceiverContext& context, PortEntry& entry,
                        const std::function<void(platform::LineSettings&)>& change);
// Rate, byte size, parity and stop bits from the entry; the rest as read.
bool configureFromEntry(ReceiverContext& context, PortEntry& entry);

// One read of up to readBytes into a zeroed buffer one byte larger; true when
// the text from offset on shows an NMEA talker. A failed read counts as empty.
bool readShowsNmea(ReceiverContext& context, const PortEntry& entry, std::size_t readBytes,
                   std::size_t offset);
// Reads 60 bytes at a time, within the port's time-outs, until the text seen
// shows an NMEA talker, also across two reads. Fails at a read that brings
// nothing and once 999 bytes brought none.
bool receptionTestShowsNmea(ReceiverContext& context, const PortEntry& entry);

bool containsText(std::u16string_view text, std::u16string_view part);

}  // namespace veltrana::ports

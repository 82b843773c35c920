/*
 * Wraps the serial role for the search: opening and closing an entry's port, setting its line and
 * judging whether what it reads is NMEA. The open handle lives in the entry, and the other helpers
 * work through it, so openEntry comes first. Failures and read results are noted against the entry
 * as they happen, so callers get a plain true or false. Reads carry the context's search token.
 */
#include "ports/port_io.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "ports/port_probe.h"
#include "ports/probe_text.h"
#include "ports/search_record.h"
#include "receiver/nmea_text.h"

namespace veltrana::ports {

platform::SerialPorts& serialOf(const ReceiverContext& context) {
  return *context.services().serial;
}

bool openEntry(ReceiverContext& context, PortEntry& entry, std::uint32_t shareMode,
               std::uint32_t attributes) {
  auto& serial = serialOf(context);
  entry.handle = serial.open(entry.deviceName, shareMode, attributes);
  if (entry.handle != platform::kInvalidPort) return true;
  // The reason is asked for right after the failed open, before another call on the serial role
  // can come between.
  noteOpenFailed(entry, serial.lastOpenFailure());
  return false;
}

void closeEntry(ReceiverContext& context, PortEntry& entry) {
  if (entry.handle != platform::kInvalidPort) serialOf(context).close(entry.handle);
  // Clearing the handle makes a second close do nothing.
  entry.handle = platform::kInvalidPort;
}

// Reads the current settings, lets change edit them and writes them back, so fields that change
// leaves alone keep the port's values. After false the handle may already be closed, as both
// failure paths go through closeUnlessUsb.
bool adjustLineSettings(ReceiverContext& context, PortEntry& entry,
                        const std::function<void(platform::LineSettings&)>& change) {
  auto& serial = serialOf(context);
  platform::LineSettings settings;
  if (const auto read = serial.getLineSettings(entry.handle, settings); !read) {
    noteSetupFailed(entry, "line settings unreadable: " + read.reason);
    closeUnlessUsb(context, entry);
    return false;
  }
  change(settings);
  if (const auto set = serial.setLineSettings(entry.handle, settings); !set) {
    noteSetupFailed(entry, "line settings refused: " + set.reason);
    closeUnlessUsb(context, entry);
    return false;
  }
  return true;
}

bool configureFromEntry(ReceiverContext& context, PortEntry& entry) {
  return adjustLineSettings(context, entry, [&entry](platform::LineSettings& settings) {
    settings.baudRate = static_cast<std::uint32_t>(entry.baud);
    // The mask keeps the low eight bits, as the field is one byte wide.
    settings.byteSize = static_cast<std::uint8_t>(entry.dataBits & 0xFF);
    settings.parity = static_cast<std::uint8_t>(entry.parity & 0xFF);
    settings.stopBits = static_cast<std::uint8_t>(entry.stopBits & 0xFF);
  });
}

bool readShowsNmea(ReceiverContext& context, const PortEntry& entry, std::size_t readBytes,
                   std::size_t offset) {
  std::vector<std::uint8_t> buffer(readBytes + 1, 0);
  std::size_t received = 0;
  if (!serialOf(context).read(entry.handle, std::span(buffer).first(readBytes), received,
                              context.searchToken())) {
    // A failed read counts as no bytes, whatever was reported, and is still noted below.
    received = 0;
  }
  // Keeps the span taken on the next line inside the buffer even if a larger count is reported.
  received = std::min(received, readBytes);
  const bool nmea = containsNmeaTalker(examinedText(std::span(buffer).first(received), offset));
  noteRead(entry, received, readBytes, nmea);
  return nmea;
}

// Reads in small pieces until a talker shows up, a read fails or brings nothing, or
// kProbeReadBytes have arrived. It can therefore answer before the full amount is in.
bool receptionTestShowsNmea(ReceiverContext& context, const PortEntry& entry) {
  // A 60-byte window of a stream of 60-82 byte sentences often holds no
  // sentence start, and one read right after a probe starts mid-sentence.
  std::array<std::uint8_t, kReceptionTestBytes> buffer{};
  std::string seen;
  std::size_t total = 0;
  // Every way out passes through here, so the note carries the total over all reads, not just the
  // last one.
  auto outcome = [&](bool nmea) {
    noteRead(entry, total, kProbeReadBytes, nmea);
    return nmea;
  };
  while (total < kProbeReadBytes) {
    // The last request shrinks to what is left, so total cannot pass the limit.
    const std::size_t asked = std::min(buffer.size(), kProbeReadBytes - total);
    std::size_t received = 0;
    if (!serialOf(context).read(entry.handle, std::span(buffer).first(asked), received,
                                context.searchToken())) {
      return outcome(false);
    }
    received = std::min(received, asked);
    if (received == 0) return outcome(false);  // the port's time-outs passed in silence
    total += received;
    // New bytes join the two characters kept from before: a read ending in "$G" and one starting
    // with "PRMC" together show "$GP". Zeros are dropped first, so they cannot split the pattern.
    appendWithoutZeros(seen, std::span(buffer).first(received));
    if (containsNmeaTalker(seen)) return outcome(true);
    // "$G" and the talker letter may straddle two reads.
    if (seen.size() > 2) seen.erase(0, seen.size() - 2);
  }
  return outcome(false);
}

bool containsText(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

}  // namespace veltrana::ports

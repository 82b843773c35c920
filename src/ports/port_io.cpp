#include "ports/port_io.h"

#include <algorithm>
#include <span>
#include <vector>

#include "ports/port_probe.h"
#include "ports/probe_text.h"
#include "receiver/nmea_text.h"

namespace veltrana::ports {

platform::SerialPorts& serialOf(const ReceiverContext& context) {
  return *context.services().serial;
}

bool openEntry(ReceiverContext& context, PortEntry& entry, std::uint32_t shareMode,
               std::uint32_t attributes) {
  entry.handle = serialOf(context).open(entry.deviceName, shareMode, attributes);
  return entry.handle != platform::kInvalidPort;
}

void closeEntry(ReceiverContext& context, PortEntry& entry) {
  if (entry.handle != platform::kInvalidPort) serialOf(context).close(entry.handle);
  entry.handle = platform::kInvalidPort;
}

bool adjustLineSettings(ReceiverContext& context, PortEntry& entry,
                        const std::function<void(platform::LineSettings&)>& change) {
  auto& serial = serialOf(context);
  platform::LineSettings settings;
  if (!serial.getLineSettings(entry.handle, settings)) {
    closeUnlessUsb(context, entry);
    return false;
  }
  change(settings);
  if (!serial.setLineSettings(entry.handle, settings)) {
    closeUnlessUsb(context, entry);
    return false;
  }
  return true;
}

bool configureFromEntry(ReceiverContext& context, PortEntry& entry) {
  return adjustLineSettings(context, entry, [&entry](platform::LineSettings& settings) {
    settings.baudRate = static_cast<std::uint32_t>(entry.baud);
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
    received = 0;
  }
  received = std::min(received, readBytes);
  return containsNmeaTalker(examinedText(std::span(buffer).first(received), offset));
}

bool containsText(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

}  // namespace veltrana::ports

#include "ports/named_devices.h"

#include <algorithm>
#include <memory>

#include "platform/serial.h"
#include "ports/port_io.h"
#include "ports/port_probe.h"
#include "ports/port_scan.h"
#include "ports/search_record.h"

namespace veltrana {

namespace {

bool tryAtEveryRate(ReceiverContext& context, PortEntry& entry) {
  for (auto rate : scanBaudRates) {
    if (context.searchCancelled()) return false;
    ports::enterStage(ports::SearchStage::NamedDevices, rate);
    entry.baud = rate;
    useEightNoneOne(entry);
    if (probeAtEntrySettings(context, entry)) return true;
    // A port that does not open now will not open at the next rate either.
    if (entry.handle == platform::kInvalidPort) return false;
  }
  return false;
}

}  // namespace

bool tryNamedDevices(ReceiverContext& context, std::span<const std::u16string> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A name given twice, or two names for one path, would only be tried again.
    if (isNamedDevice(context, names.first(i), names[i])) continue;
    if (context.searchCancelled()) return false;
    // Releasing the previous name's entry closes whatever its miss left open.
    context.releasePortList(std::move(context.portList));
    context.portList = std::make_unique<PortEntry>();
    PortEntry& entry = *context.portList;
    entry.deviceName = names[i];
    if (tryAtEveryRate(context, entry)) {
      context.setPortName(entry.deviceName);
      context.baudRate = entry.baud;
      return true;
    }
  }
  context.releasePortList(std::move(context.portList));
  return false;
}

bool isNamedDevice(const ReceiverContext& context, std::span<const std::u16string> names,
                   std::u16string_view name) {
  const auto& serial = ports::serialOf(context);
  const std::string path = serial.devicePath(name);
  return std::any_of(names.begin(), names.end(), [&](const std::u16string& named) {
    return named == name || (!path.empty() && serial.devicePath(named) == path);
  });
}

}  // namespace veltrana

#include "ports/fixed_name_scan.h"

#include <memory>

#include "ports/named_devices.h"
#include "ports/port_probe.h"
#include "ports/search_record.h"

namespace veltrana {

bool scanFixedNames(ReceiverContext& context, std::span<const std::u16string> alreadyTried) {
  for (auto name : fixedPortNames) {
    if (isNamedDevice(context, alreadyTried, name)) continue;
    for (auto rate : fixedBaudRates) {
      if (context.searchCancelled()) return false;
      ports::enterStage(ports::SearchStage::FixedNames, rate);
      // Releasing the previous try's entry closes a port its miss left open,
      // so the next rate can open the same device again.
      context.releasePortList(std::move(context.portList));
      context.portList = std::make_unique<PortEntry>();
      PortEntry& entry = *context.portList;
      entry.deviceName = name;
      entry.baud = rate;
      useEightNoneOne(entry);
      if (probeAtEntrySettings(context, entry)) {
        context.setPortName(entry.deviceName);
        context.baudRate = entry.baud;
        return true;
      }
    }
  }
  return false;
}

}  // namespace veltrana

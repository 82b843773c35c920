/*
 * Fills the context's port list from the registry and decides which entries the scan may probe.
 * Each active driver named COM becomes an entry, inserted in name order, and is withheld if its
 * key looks like a numbered serial instance. Only then are the Bluetooth tables read, since
 * marking searches the entries already listed. A mark can only re-admit an entry, never add one.
 */
#include "ports/port_enumeration.h"

#include <string>

#include "platform/registry_keys.h"
#include "ports/port_io.h"
#include "ports/registry_reading.h"

namespace veltrana {

namespace {

using platform::kActiveDriversKey;
using platform::kMicrosoftBluetoothPortsKey;
using platform::kWidcommApplicationsKey;

std::unique_ptr<PortEntry> entryForDriver(platform::Registry& registry,
                                          platform::RegistryKey driver) {
  auto name = ports::readText(registry, driver, u"Name");
  auto key = ports::readText(registry, driver, u"Key");
  if (!name.starts_with(u"COM")) return nullptr;
  auto pnpId = ports::readText(registry, driver, u"PnpId");
  auto entry = std::make_unique<PortEntry>();
  // Read before name is moved into deviceName on the next line; the other order would leave the
  // description empty when there is no PnpId.
  entry->description = pnpId.empty() ? name : pnpId;
  entry->deviceName = std::move(name);
  entry->driverKey = std::move(key);
  if (isBluetoothClassKey(entry->driverKey)) entry->eligible = 0;
  return entry;
}

std::u16string serialInstance(std::u16string_view suffix) {
  std::u16string text = u"Serial";
  text += suffix;
  return text;
}

void markFromWidcomm(ReceiverContext& context, platform::Registry& registry,
                     platform::RegistryKey application) {
  if (ports::readText(registry, application, u"Name") != u"Generic Serial") return;
  // Without a number there is no port to name.
  auto number = ports::readNumber(registry, application, u"ComPortNumber");
  if (!number) return;
  auto digits = std::to_string(static_cast<std::int32_t>(*number));
  // Port number 6 gives "Serial6", which is then looked for in the driver keys.
  markListedPort(context, serialInstance(std::u16string(digits.begin(), digits.end())));
}

void markFromMicrosoft(ReceiverContext& context, platform::Registry& registry,
                       platform::RegistryKey port) {
  auto text = ports::readText(registry, port, u"Port");
  auto at = text.find(u"COM");
  if (at == std::u16string::npos) return;
  // Takes whatever follows the first "COM", so "COM6" gives "Serial6". The start never lies past
  // the end of the text, because "COM" was found there.
  markListedPort(context, serialInstance(std::u16string_view(text).substr(at + 3)));
}

}  // namespace

void enumeratePorts(ReceiverContext& context) {
  auto& registry = *context.services().registry;
  bool listed = ports::forEachSubkey(registry, kActiveDriversKey, [&](auto driver) {
    if (auto entry = entryForDriver(registry, driver)) {
      insertByDeviceName(context, std::move(entry));
    }
  });
  // With no driver list there is nothing to mark, so the Bluetooth tables are left unread.
  if (!listed) return;
  // A Widcomm stack, when present, is the only table consulted.
  if (ports::forEachSubkey(registry, kWidcommApplicationsKey, [&](auto application) {
        markFromWidcomm(context, registry, application);
      })) {
    return;
  }
  ports::forEachSubkey(registry, kMicrosoftBluetoothPortsKey,
                       [&](auto port) { markFromMicrosoft(context, registry, port); });
}

void insertByDeviceName(ReceiverContext& context, std::unique_ptr<PortEntry> entry) {
  // std::u16string compares unit by unit as unsigned values, a prefix first.
  auto& head = context.portList;
  // Covers the empty list too, where the old head that becomes next is null.
  if (!head || entry->deviceName < head->deviceName) {
    entry->next = std::move(head);
    head = std::move(entry);
    return;
  }
  PortEntry* reached = head.get();
  // Stops at the last entry whose successor is not smaller: COM2 put into COM1, COM3 stops at
  // COM1. The order is by text, so COM10 comes before COM2.
  while (reached->next && reached->next->deviceName < entry->deviceName) {
    reached = reached->next.get();
  }
  // The rest of the list must be moved out first; assigning to reached->next while it still owned
  // the rest would destroy those entries.
  entry->next = std::move(reached->next);
  reached->next = std::move(entry);
}

void markListedPort(ReceiverContext& context, std::u16string_view text) {
  for (PortEntry* entry = context.portList.get(); entry != nullptr; entry = entry->next.get()) {
    if (ports::containsText(entry->driverKey, text)) {
      entry->eligible = 1;
      return;
    }
  }
}

bool isBluetoothClassKey(std::u16string_view driverKey) {
  constexpr std::u16string_view kSerial = u"Serial";
  auto at = driverKey.find(kSerial);
  // Also turns away a key that ends in "Serial", which keeps the next index inside the text.
  if (at == std::u16string_view::npos || at + kSerial.size() >= driverKey.size()) return false;
  char16_t after = driverKey[at + kSerial.size()];
  // "Serial6" gives true, "Serial2" and "SerialA" false. Only the first "Serial" is examined, so
  // "Serial\Serial6" gives false as well.
  return after >= u'0' && after <= u'9' && after != u'2';
}

}  // namespace veltrana

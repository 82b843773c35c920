/*
 * Runs the search for a receiver as a chain of stages and stops at the first that starts
 * reception: the named devices, the port in the context, the intermediate driver, then the ports
 * listed in the registry. The stages share the context, whose portList holds the entries being
 * tried and whose portName and baudRate tell the result. A stage that fails sets the reception
 * state back to idle before the next one begins.
 */
#include "ports/connection.h"

#include <memory>

#include "platform/registry_keys.h"
#include "ports/named_devices.h"
#include "ports/port_enumeration.h"
#include "ports/port_probe.h"
#include "ports/port_scan.h"
#include "ports/registry_reading.h"
#include "ports/search_record.h"

namespace veltrana {

namespace {

using platform::kIntermediateDriverKey;
using platform::kMultiplexerKey;

constexpr std::uint32_t kDriverInterfaceBytes = 256;

// Only a value of exactly 1 counts as enabled; a missing key or any other number skips the driver.
bool intermediateDriverEnabled(platform::Registry& registry) {
  platform::RegistryKey key = platform::kNoKey;
  if (!registry.openKey(kIntermediateDriverKey, key)) return false;
  auto enabled = ports::readNumber(registry, key, u"IsEnabled", 4);
  registry.closeKey(key);
  return enabled == 1u;
}

std::u16string multiplexerDeviceName(platform::Registry& registry) {
  platform::RegistryKey key = platform::kNoKey;
  if (!registry.openKey(kMultiplexerKey, key)) return {};
  auto name = ports::readText(registry, key, u"DriverInterface", kDriverInterfaceBytes);
  registry.closeKey(key);
  return name;
}

void disableIntermediateDriver(platform::Registry& registry) {
  platform::setNumberAt(registry, kIntermediateDriverKey, u"IsEnabled", 0);
}

// The port named by the context; after the reset always the sentinel.
bool firstTry(ReceiverContext& context, PortEntry& head) {
  head.deviceName = context.portName();
  head.baud = context.baudRate;
  useEightNoneOne(head);
  ports::enterStage(ports::SearchStage::FirstTry, head.baud);
  probeAtCurrentSettings(context, head);
  // Only the answer of startReception decides; the probe before it is not judged here.
  if (startReception(context, &head)) return true;
  context.receptionState = kReceptionIdle;
  return false;
}

bool intermediateDriverTry(ReceiverContext& context, PortEntry& head,
                           std::span<const std::u16string> namedDevices) {
  auto& registry = *context.services().registry;
  if (context.services().system->osVersion().major < 5) return false;
  if (!intermediateDriverEnabled(registry)) return false;
  // The name is read before the named devices are compared, because that comparison also needs its
  // device path.
  auto name = multiplexerDeviceName(registry);
  // Already tried as a named device; its miss says nothing about the driver.
  if (!name.empty() && isNamedDevice(context, namedDevices, name)) return false;
  head.deviceName = std::move(name);
  ports::enterStage(ports::SearchStage::Multiplexer, head.baud);
  openAndStart(context, head);
  if (startReception(context, &head)) {
    // The context takes over the name and rate only once reception runs, so a miss leaves its
    // earlier values alone.
    context.setPortName(head.deviceName);
    context.baudRate = head.baud;
    return true;
  }
  context.receptionState = kReceptionIdle;
  // Later runs go straight to the enumeration until something enables it again.
  disableIntermediateDriver(registry);
  return false;
}

}  // namespace

void connectNamedFirst(ReceiverContext& context, std::span<const std::u16string> namedDevices) {
  context.reset();
  if (!namedDevices.empty() && tryNamedDevices(context, namedDevices)) return;
  // The list starts anew with this one entry, which both of the next two tries use.
  context.portList = std::make_unique<PortEntry>();
  PortEntry& head = *context.portList;
  if (firstTry(context, head)) return;
  if (intermediateDriverTry(context, head, namedDevices)) return;
  enumeratePorts(context);
  // This pass comes after the enumeration because marking a Bluetooth port there can set eligible
  // back to 1. The head can be told apart by address even if other entries were inserted before
  // it: insertion moves the owning pointers, not the entries themselves.
  for (PortEntry* entry = context.portList.get(); entry != nullptr; entry = entry->next.get()) {
    if (entry != &head && isNamedDevice(context, namedDevices, entry->deviceName)) {
      entry->eligible = 0;
    }
  }
  scanPorts(context, namedDevices);
}

void connectReceiver(ReceiverContext& context) { connectNamedFirst(context, {}); }

}  // namespace veltrana

/*
 * Takes one entry through opening, setting, testing and starting. The probes need NMEA in a first
 * read before they call startReception, while openAndStart goes there directly. startReception
 * marks the context as started before its own test, so a caller must set the state back to idle
 * when it fails.
 */
#include "ports/port_probe.h"

#include "ports/port_io.h"
#include "ports/search_record.h"

namespace veltrana {

namespace {

// Common tail of the three probes.
bool startOrGiveUp(ReceiverContext& context, PortEntry& entry) {
  // On failure the state set by startReception is undone and the port released, unless its driver
  // key holds "USB".
  if (startReception(context, &entry)) return true;
  context.receptionState = kReceptionIdle;
  closeUnlessUsb(context, entry);
  return false;
}

}  // namespace

bool probeAtEntrySettings(ReceiverContext& context, PortEntry& entry) {
  if (entry.handle == platform::kInvalidPort &&
      !ports::openEntry(context, entry, platform::kShareExclusive,
                        platform::kProbeOpenAttributes)) {
    return false;
  }
  if (!ports::configureFromEntry(context, entry)) return false;
  // A miss leaves the port open: the caller may try it at another rate.
  if (!ports::readShowsNmea(context, entry, kProbeReadBytes, kProbeSkipBytes)) return false;
  return startOrGiveUp(context, entry);
}

bool probeAtCurrentSettings(ReceiverContext& context, PortEntry& entry) {
  if (entry.handle == platform::kInvalidPort &&
      !ports::openEntry(context, entry, platform::kShareExclusive,
                        platform::kProbeOpenAttributes)) {
    return false;
  }
  // Read before configuring, so the settings found on the port are the ones tested.
  if (!ports::readShowsNmea(context, entry, kProbeReadBytes, 0)) return false;
  if (!ports::configureFromEntry(context, entry)) return false;
  return startOrGiveUp(context, entry);
}

bool openAndStart(ReceiverContext& context, PortEntry& entry) {
  // The earlier handle would otherwise leak and, with exclusive opens, keep
  // the device from opening again.
  if (entry.handle != platform::kInvalidPort) {
    // The reader must end before the handle it reads from is closed.
    if (context.activePort.load() == &entry) context.endReader();
    ports::closeEntry(context, entry);
  }
  if (!ports::openEntry(context, entry, platform::kShareExclusive,
                        platform::kPlainOpenAttributes)) {
    return false;
  }
  return startOrGiveUp(context, entry);
}

bool startReception(ReceiverContext& context, PortEntry* entry) {
  if (entry == nullptr) return false;
  // Comes before the handle check, so even a call with an unopened entry stops the running reader.
  context.endReader();
  if (entry->handle == platform::kInvalidPort) return false;
  context.activePort = entry;
  context.receptionState = kReceptionStarted;
  if (!ports::receptionTestShowsNmea(context, *entry)) {
    ports::noteReceptionTestFailed(*entry);
    return false;
  }
  context.startReader();
  ports::noteReceptionStarted(*entry);
  return true;
}

void closeUnlessUsb(ReceiverContext& context, PortEntry& entry) {
  if (ports::containsText(entry.driverKey, u"USB")) return;
  ports::closeEntry(context, entry);
}

}  // namespace veltrana

/*
 * Searches the enumerated ports in two rounds, first those not Bluetooth-class and then those that
 * are. In each round a quick probe at 9600 baud marks the entries that send anything, and only
 * these go through the rate trials, which look for NMEA. The rounds pass their findings on through
 * the entry's flags (eligible, bluetooth, answered) and its open handle. A hit ends the search,
 * whether or not reception then starts; without one the fixed names are tried, and failing that
 * the context gets the sentinel name and rate.
 */
#include "ports/port_scan.h"

#include <vector>

#include "ports/fixed_name_scan.h"
#include "ports/port_enumeration.h"
#include "ports/port_io.h"
#include "ports/port_probe.h"
#include "ports/search_record.h"

namespace veltrana {

namespace {

// Each value covers a quick probe and its rate trials: passes 1 and 2, then 3 and 4.
enum class Pass { NotBluetooth, Bluetooth };

// Restores the cursor on every way out of the scan. The cursor may be null; copying is barred
// because each copy would restore it again.
class WaitCursorShown {
 public:
  explicit WaitCursorShown(platform::WaitCursor* cursor) : cursor_(cursor) {
    if (cursor_) cursor_->show();
  }
  ~WaitCursorShown() {
    if (cursor_) cursor_->restore();
  }
  WaitCursorShown(const WaitCursorShown&) = delete;
  WaitCursorShown& operator=(const WaitCursorShown&) = delete;

 private:
  platform::WaitCursor* cursor_;
};

// The pointers are borrowed from the context's list and hold only as long as its entries do.
std::vector<PortEntry*> entriesOf(ReceiverContext& context) {
  std::vector<PortEntry*> entries;
  for (PortEntry* entry = context.portList.get(); entry != nullptr; entry = entry->next.get()) {
    entries.push_back(entry);
  }
  return entries;
}

bool setTimeouts(ReceiverContext& context, PortEntry& entry, const platform::Timeouts& timeouts) {
  const auto set = ports::serialOf(context).setTimeouts(entry.handle, timeouts);
  if (set) return true;
  ports::noteSetupFailed(entry, "time-outs refused: " + set.reason);
  closeUnlessUsb(context, entry);
  return false;
}

// Does anything at all arrive at 9600 baud? The port stays open either way.
void quickProbe(ReceiverContext& context, PortEntry& entry, std::uint32_t shareMode) {
  if (!ports::openEntry(context, entry, shareMode, platform::kPlainOpenAttributes)) return;
  if (!setTimeouts(context, entry, kQuickProbeTimeouts)) return;
  bool configured = ports::adjustLineSettings(context, entry, [](platform::LineSettings& line) {
    // Replaces the settings as a whole, whereas setRate changes the rate alone and keeps the
    // framing it reads.
    line = platform::eightNoneOne(kQuickProbeBaud);
  });
  if (!configured) return;
  auto& serial = ports::serialOf(context);
  // Drops bytes queued before the new settings took effect, so that only fresh data counts as an
  // answer.
  serial.purge(entry.handle, platform::kPurgeAll);
  std::uint8_t buffer[kQuickProbeReadBytes];
  std::size_t received = 0;
  // A failed read counts as silence, whatever count it left behind.
  if (!serial.read(entry.handle, buffer, received, context.searchToken())) received = 0;
  ports::noteQuickRead(entry, received, kQuickProbeReadBytes);
  // One byte is enough and need not be NMEA: a receiver sending at another rate still shows up
  // here as garbled data, and the rate trials find its rate.
  entry.answered = received > 0 ? 1 : 0;
}

bool setRate(ReceiverContext& context, PortEntry& entry, std::int32_t rate) {
  return ports::adjustLineSettings(context, entry, [rate](platform::LineSettings& line) {
    line.baudRate = static_cast<std::uint32_t>(rate);
  });
}

// Opens the port afresh for each rate, in read-sharing mode, and looks past the first 100 bytes.
// On a hit the port stays open at the rate that worked, as startOnHit needs it.
bool rateTrialNotBluetooth(ReceiverContext& context, PortEntry& entry, std::int32_t rate) {
  // The quick probe opened the port exclusively and left it open, so it must be closed before it
  // can be opened again.
  ports::closeEntry(context, entry);
  if (!ports::openEntry(context, entry, platform::kShareRead, platform::kPlainOpenAttributes))
    return false;
  if (!setTimeouts(context, entry, kRateTrialTimeouts)) return false;
  if (!setRate(context, entry, rate)) return false;
  ports::serialOf(context).purge(entry.handle, platform::kPurgeAll);
  if (ports::readShowsNmea(context, entry, kProbeReadBytes, kProbeSkipBytes)) return true;
  closeUnlessUsb(context, entry);
  return false;
}

// Uses the handle the quick probe left open, if there is one, and examines the read from its first
// byte.
bool rateTrialBluetooth(ReceiverContext& context, PortEntry& entry, std::int32_t rate,
                        bool firstRate) {
  if (entry.handle == platform::kInvalidPort &&
      !ports::openEntry(context, entry, platform::kShareRead, platform::kPlainOpenAttributes)) {
    return false;
  }
  if (firstRate && !setTimeouts(context, entry, kRateTrialTimeouts)) return false;
  if (!setRate(context, entry, rate)) return false;
  if (ports::readShowsNmea(context, entry, kProbeReadBytes, 0)) return true;
  closeUnlessUsb(context, entry);
  return false;
}

bool triedByQuickProbe(const PortEntry& entry, Pass pass) {
  if (!entry.eligible) return false;
  // A port that is already open is passed over here, so it gets no answered mark and no rate trial
  // in this round.
  if (pass == Pass::NotBluetooth) return !entry.bluetooth && entry.handle == platform::kInvalidPort;
  return entry.bluetooth;
}

bool triedByRateTrial(const PortEntry& entry, Pass pass) {
  bool wantBluetooth = pass == Pass::Bluetooth;
  return entry.eligible && entry.answered && (entry.bluetooth != 0) == wantBluetooth;
}

void quickProbePass(ReceiverContext& context, Pass pass) {
  auto entries = entriesOf(context);
  ports::enterStage(pass == Pass::NotBluetooth ? ports::SearchStage::QuickProbe
                                               : ports::SearchStage::BluetoothQuickProbe,
                    kQuickProbeBaud);
  // Clears marks from an earlier pass, which would otherwise send silent ports into the rate
  // trials.
  for (auto* entry : entries) entry->answered = 0;
  for (auto* entry : entries) {
    // Classified only in the first round; the flags stay in the entry for the second.
    if (pass == Pass::NotBluetooth) classifyForScan(*entry);
    if (!triedByQuickProbe(*entry, pass)) continue;
    if (pass == Pass::NotBluetooth) {
      quickProbe(context, *entry, platform::kShareExclusive);
    } else {
      // Never open at this point; closing guards against a leaked handle.
      ports::closeEntry(context, *entry);
      quickProbe(context, *entry, platform::kShareRead);
    }
  }
}

// A null entry means that nothing was found.
struct Hit {
  PortEntry* entry = nullptr;
  std::int32_t rate = 0;
};

Hit rateTrialPass(ReceiverContext& context, Pass pass) {
  auto entries = entriesOf(context);
  // Rates form the outer loop, so all candidates are tried at one rate before the next. If the
  // first port sends at 4800 and the second at 9600, the second is found first, as 9600 comes
  // earlier in scanBaudRates.
  for (std::size_t r = 0; r < scanBaudRates.size(); ++r) {
    auto rate = scanBaudRates[r];
    // Checked once per rate; a cancelled pass returns the same empty hit as a fruitless one.
    if (context.searchCancelled()) break;
    ports::enterStage(pass == Pass::NotBluetooth ? ports::SearchStage::RateTrial
                                                 : ports::SearchStage::BluetoothRateTrial,
                      rate);
    for (auto* entry : entries) {
      if (!triedByRateTrial(*entry, pass)) continue;
      bool found = pass == Pass::NotBluetooth ? rateTrialNotBluetooth(context, *entry, rate)
                                              : rateTrialBluetooth(context, *entry, rate, r == 0);
      if (found) return {entry, rate};
    }
  }
  return {};
}

void startOnHit(ReceiverContext& context, const Hit& hit) {
  // The other ports are released before reception starts; the found one must stay open, since
  // startReception does not open it.
  for (auto* entry : entriesOf(context)) {
    if (entry != hit.entry) closeUnlessUsb(context, *entry);
  }
  PortEntry& found = *hit.entry;
  found.baud = hit.rate;
  useEightNoneOne(found);
  if (!startReception(context, &found)) {
    // startReception leaves the state at started when its test fails.
    context.receptionState = kReceptionIdle;
    return;
  }
  context.setPortName(found.deviceName);
  context.baudRate = found.baud;
}

bool fixedNamesAllowed(ReceiverContext& context) {
  auto version = context.services().system->osVersion();
  return version.major >= 5 && version.minor >= 2;
}

void fallBack(ReceiverContext& context, std::span<const std::u16string> alreadyTried) {
  if (!context.searchCancelled() && fixedNamesAllowed(context) &&
      scanFixedNames(context, alreadyTried)) {
    return;
  }
  // Reached when the fixed-name scan was skipped or found nothing. Ports that answered without
  // NMEA may still be open.
  for (auto* entry : entriesOf(context)) closeUnlessUsb(context, *entry);
  context.setPortName(std::u16string(kSentinelPortName));
  context.baudRate = kSentinelBaudRate;
}

}  // namespace

// Sets bluetooth and clears eligible but never the reverse, so what the enumeration decided stands
// and a second call changes nothing.
void classifyForScan(PortEntry& entry) {
  if (isBluetoothClassKey(entry.driverKey)) entry.bluetooth = 1;
  for (auto excluded : excludedDriverKeys) {
    if (ports::containsText(entry.driverKey, excluded)) entry.eligible = 0;
  }
}

void scanPorts(ReceiverContext& context, std::span<const std::u16string> alreadyTried) {
  if (context.receptionState != kReceptionIdle) return;
  WaitCursorShown waitCursor(context.services().waitCursor);
  for (auto pass : {Pass::NotBluetooth, Pass::Bluetooth}) {
    quickProbePass(context, pass);
    if (auto hit = rateTrialPass(context, pass); hit.entry) {
      startOnHit(context, hit);
      return;
    }
  }
  fallBack(context, alreadyTried);
}

}  // namespace veltrana

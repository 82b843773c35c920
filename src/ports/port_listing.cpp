/*
 * Builds the port listing as text. The enumeration runs in a context of its own and its entries
 * are copied into rows, each with a sentence on whether the search would try it. Known names the
 * enumeration left out are added as further rows. The --device names then overwrite the
 * eligibility of the rows they match, first by name and then by device path, and the rows are
 * sorted and formatted. No port is read here; the serial layer is asked only for paths and whether
 * a port opens.
 */
#include "ports/port_listing.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/registry_keys.h"
#include "platform/text.h"
#include "ports/fixed_name_scan.h"
#include "ports/port_enumeration.h"
#include "ports/port_io.h"
#include "ports/port_scan.h"
#include "ports/registry_reading.h"
#include "receiver/receiver_context.h"

namespace veltrana::ports {

namespace {

using platform::kIntermediateDriverKey;
using platform::kMultiplexerKey;

// Holds its own copies of the strings, because the context whose list they come from is gone once
// enumeratedRows returns.
struct Row {
  std::u16string name;
  std::u16string description;
  std::u16string driverKey;
  std::string eligibility;
  std::size_t triedFirst = 0;  // its place among the --device names, from 1
};

// An empty name or an unset number means that the key or its value could not be read.
struct Multiplexer {
  std::u16string deviceName;
  std::optional<std::uint32_t> enabled;
};

// The two keys are read independently, so one that does not open leaves only its own field unset.
Multiplexer multiplexerOf(platform::Registry& registry) {
  Multiplexer found;
  platform::RegistryKey key = platform::kNoKey;
  if (registry.openKey(kIntermediateDriverKey, key)) {
    // Four bytes are exactly what readNumber needs; a larger value gives none.
    found.enabled = readNumber(registry, key, u"IsEnabled", 4);
    registry.closeKey(key);
  }
  if (registry.openKey(kMultiplexerKey, key)) {
    found.deviceName = readText(registry, key, u"DriverInterface", 256);
    registry.closeKey(key);
  }
  return found;
}

std::string excludedKeyIn(std::u16string_view driverKey) {
  for (auto excluded : excludedDriverKeys) {
    if (containsText(driverKey, excluded)) return platform::utf16ToUtf8(excluded);
  }
  return {};
}

// Withheld by the enumeration, or by pass 1's classification, and why.
std::string eligibilityOf(PortEntry& entry) {
  // Read before classifyForScan, which can clear the same flag; afterwards the two reasons could
  // not be told apart.
  const bool withheld = entry.eligible == 0;
  classifyForScan(entry);
  if (withheld) return "no: Bluetooth-class driver key that no Bluetooth port table lists";
  // The entry was eligible until the classification, so an excluded key must have cleared it, and
  // excludedKeyIn finds that key by the same test.
  if (!entry.eligible) {
    return "no: its driver key holds \"" + excludedKeyIn(entry.driverKey) +
           "\", which the scan never opens";
  }
  return entry.bluetooth ? "yes, Bluetooth-class: tried in passes 3 and 4"
                         : "yes: tried in passes 1 and 2";
}

bool isFixedName(std::u16string_view name) {
  return std::find(fixedPortNames.begin(), fixedPortNames.end(), name) != fixedPortNames.end();
}

// For names the serial layer can open but the enumeration did not return. The base reason comes
// first; the multiplexer and fixed-name remarks are added independently, so one name can carry
// both.
std::string unlistedEligibility(std::u16string_view name, const Multiplexer& multiplexer,
                                const platform::OsVersion& version) {
  std::string text = name.starts_with(u"COM")
                         ? "no: no active driver lists it"
                         : "no: the enumeration lists only names beginning with \"COM\"";
  // Without a registry value deviceName is empty, and an empty name would otherwise match it.
  if (!name.empty() && name == multiplexer.deviceName) {
    text += "; it is the multiplexer's \"DriverInterface\", tried first while \"IsEnabled\" = 1";
    text += multiplexer.enabled ? " (now " + std::to_string(*multiplexer.enabled) + ")"
                                : " (now unset)";
    if (version.major < 5) text += ", from version 5 on";
  }
  if (isFixedName(name)) {
    text += version.major >= 5 && version.minor >= 2
                ? "; the fixed-name scan tries it last"
                : "; the fixed-name scan, which would try it, needs version 5.2";
  }
  return text;
}

std::vector<Row> enumeratedRows(const platform::Services& services) {
  ReceiverContext context(services);
  enumeratePorts(context);
  std::vector<Row> rows;
  for (PortEntry* entry = context.portList.get(); entry != nullptr; entry = entry->next.get()) {
    // eligibilityOf changes the flags of the entry, which is harmless to the scan because this
    // list belongs to the local context.
    rows.push_back(
        {entry->deviceName, entry->description, entry->driverKey, eligibilityOf(*entry)});
  }
  return rows;
}

std::string orDash(std::string text) { return text.empty() ? "-" : text; }

std::string openNow(platform::SerialPorts& serial, std::u16string_view name) {
  const platform::OpenFailure why = serial.checkOpen(name);
  return why.failed() ? "no: " + platform::describeOpenFailure(why) : "yes";
}

std::string formatRow(platform::SerialPorts& serial, const Row& row) {
  std::string text =
      platform::utf16ToUtf8(row.name) + "  " + orDash(serial.devicePath(row.name)) + "\n";
  text += "    description  " + orDash(platform::utf16ToUtf8(row.description)) + "\n";
  text += "    driver key   " + orDash(platform::utf16ToUtf8(row.driverKey)) + "\n";
  text += "    eligible     " + row.eligibility + "\n";
  text += "    opens now    " + openNow(serial, row.name) + "\n";
  return text;
}

// The tens digit is tested first so that 11 to 13 take "th": 112 gives 112 % 100 / 10 = 1 and
// "112th", while 22 gives 2 and falls through to "22nd".
std::string ordinal(std::size_t n) {
  const char* suffix = n % 100 / 10 == 1 ? "th"
                       : n % 10 == 1     ? "st"
                       : n % 10 == 2     ? "nd"
                       : n % 10 == 3     ? "rd"
                                         : "th";
  return std::to_string(n) + suffix;
}

// Another name for a named device's path is not tried a second time.
void markNamedPaths(platform::SerialPorts& serial, std::vector<Row>& rows,
                    const std::vector<std::u16string>& namedDevices) {
  for (auto& row : rows) {
    // A row named by --device itself keeps the text markNamedDevices gave it.
    if (row.triedFirst) continue;
    const std::string path = serial.devicePath(row.name);
    // Names without a path would all compare equal to one another.
    if (path.empty()) continue;
    for (const auto& named : namedDevices) {
      if (serial.devicePath(named) != path) continue;
      row.eligibility = "no: the same device as " + platform::utf16ToUtf8(named) +
                        ", which --device names and the connect tries first";
      // The first match in --device order is the one the connect reaches first.
      break;
    }
  }
}

// The eligibility line speaks of the search; a named device never waits for it.
void markNamedDevices(std::vector<Row>& rows, const std::vector<std::u16string>& namedDevices) {
  // Only existing rows are marked; a --device name that no row carries adds none.
  for (auto& row : rows) {
    auto at = std::find(namedDevices.begin(), namedDevices.end(), row.name);
    if (at == namedDevices.end()) continue;
    // Counting from 1 leaves 0 to mean "not named". A name given twice takes its first place:
    // COM3, COM5, COM3 makes COM3 the 1st of 3.
    row.triedFirst = static_cast<std::size_t>(at - namedDevices.begin()) + 1;
    row.eligibility = "yes: --device names it, tried " + ordinal(row.triedFirst) + " of " +
                      std::to_string(namedDevices.size()) +
                      " at every scan rate before the search, which then passes it by";
  }
}

}  // namespace

std::string describePorts(const platform::Services& services,
                          const std::vector<std::u16string>& knownNames,
                          const std::vector<std::string>& warnings,
                          const std::vector<std::u16string>& namedDevices) {
  std::vector<Row> rows = enumeratedRows(services);
  const Multiplexer multiplexer = multiplexerOf(*services.registry);
  const platform::OsVersion version = services.system->osVersion();
  // The check also sees rows added by this loop, so a name repeated in knownNames is listed once.
  for (const auto& name : knownNames) {
    bool listed =
        std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.name == name; });
    if (!listed) rows.push_back({name, {}, {}, unlistedEligibility(name, multiplexer, version)});
  }
  // Names must be marked before paths, since markNamedPaths relies on triedFirst to pass over the
  // named rows.
  markNamedDevices(rows, namedDevices);
  markNamedPaths(*services.serial, rows, namedDevices);
  // Listed in the order the connect tries them.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Unnamed rows share the largest place and so follow the named ones, in their earlier order
    // because the sort is stable: places 0, 2, 0, 1 come out as 1, 2 and then the two unnamed
    // rows.
    auto place = [](const Row& r) { return r.triedFirst ? r.triedFirst : SIZE_MAX; };
    return place(a) < place(b);
  });
  std::string text;
  for (const auto& row : rows) text += formatRow(*services.serial, row);
  if (rows.empty()) text += "(no serial devices)\n";
  if (!warnings.empty()) {
    text += "\nRegistry file warnings:\n";
    for (const auto& warning : warnings) text += "    " + warning + "\n";
  }
  return text;
}

}  // namespace veltrana::ports

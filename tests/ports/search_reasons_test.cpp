// Why a search found nothing, its trace, and the port listing, all made from
// the search's own steps and rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "ports/connection.h"
#include "ports/port_listing.h"
#include "ports/search_record.h"
#include "ports_fixture.h"

namespace veltrana::testing {
namespace {

using platform::OpenError;
using platform::OpenFailure;

OpenFailure refusal(OpenError error, std::string path) {
  return OpenFailure::of(error, std::move(path));
}

OpenFailure deniedToDialout() {
  OpenFailure denied = refusal(OpenError::PermissionDenied, "/dev/ttyUSB0");
  denied.group = "dialout";
  return denied;
}

OpenFailure usedByGpsd() {
  OpenFailure used = refusal(OpenError::InUse, "/dev/ttyUSB1");
  used.holderPid = 812;
  used.holderProgram = "gpsd";
  return used;
}

// Each test puts drivers in the registry and devices of the same names in the fake ports, so the
// search enumerates them itself instead of being given a list. connect() then runs the whole
// search and collects both its trace and its reason.
class SearchReasonsTest : public PortsTest {
 protected:
  void addDriver(const std::u16string& subkey, std::u16string_view name, std::u16string_view key,
                 FakeDevice device) {
    const std::u16string path = u"Drivers\\Active\\" + subkey;
    registry.setText(path, u"Name", name);
    registry.setText(path, u"Key", key);
    serial.addDevice(name, std::move(device));
  }
  static FakeDevice refusing(OpenFailure why) {
    FakeDevice device;
    // The path is copied before why is moved from; in the other order it would be read from a
    // moved-from object.
    device.path = why.path;
    device.refusal = std::move(why);
    return device;
  }
  // Every diagnostic line of one connect, and the record's reason.
  std::string connect(bool trace) {
    // The sink and the record must both be alive while connectReceiver runs, although neither is
    // passed to it. The lines go to a member, so they can still be counted after the sink is gone.
    platform::ScopedDiagnosticSink sink(
        [this](std::string_view line) { lines.emplace_back(line); });
    ports::SearchRecord record(trace);
    connectReceiver(*context);
    return record.whyNothingFound();
  }
  std::size_t linesWith(std::string_view part) const {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
      return l.find(part) != std::string::npos;
    }));
  }

  std::vector<std::string> lines;
};

TEST_F(SearchReasonsTest, NothingFoundSaysWhatEachPortDid) {
  system.setOsVersion({6, 0});  // no fixed-name scan
  addDriver(u"01", u"COM5:", u"Drivers\\USB\\ClientDrivers\\pl2303\\ttyUSB0",
            refusing(deniedToDialout()));
  addDriver(u"02", u"COM6:", u"Drivers\\BuiltIn\\Serial_ttyS0", FakeDevice::noisy());
  addDriver(u"03", u"COM7:", u"Drivers\\BuiltIn\\Serial_ttyS1", FakeDevice{});
  addDriver(u"04", u"COM8:", u"Drivers\\BuiltIn\\Serial_ttyS2", refusing(usedByGpsd()));

  // Each listed port gives one reason, in the order of the drivers. COM7: was tried at one rate
  // only, the 9600 of the quick probe, so "every rate tried" covers just that one, while for COM6:
  // it covers the eight rates of pass 2.
  EXPECT_EQ(connect(true),
            "COM5: permission denied on /dev/ttyUSB0 (it belongs to group dialout; join it with: "
            "sudo usermod -aG dialout $USER, then log in again); "
            "COM6: data, but no NMEA at any rate tried; "
            "COM7: silent at every rate tried; "
            "COM8: in use by PID 812 (gpsd)");
  // A first try at COM30: and 5600 baud comes before the passes. No device has that name, so its
  // failure is in the trace but is left out of the reason above.
  EXPECT_EQ(linesWith("search: first try, COM30: at 5600 baud: open failed: no device is known"),
            1u);
  EXPECT_EQ(linesWith("search: pass 1, COM5: at 9600 baud: open failed: permission denied on "
                      "/dev/ttyUSB0"),
            1u);
  EXPECT_EQ(linesWith("search: pass 1, COM6: at 9600 baud: 10 of 10 bytes, answered"), 1u);
  EXPECT_EQ(linesWith("search: pass 1, COM7: at 9600 baud: 0 of 10 bytes, silent"), 1u);
  EXPECT_EQ(linesWith("search: pass 2, COM6: at 38400 baud: 999 of 999 bytes, no NMEA"), 1u);
  EXPECT_EQ(linesWith("search: pass 2, COM6:"), 8u) << "one line per rate";
  EXPECT_EQ(linesWith("search: pass 2, COM7:"), 0u) << "a silent port gets no rate trials";
}

TEST_F(SearchReasonsTest, WithoutTracingOnlyTheReasonIsKept) {
  system.setOsVersion({6, 0});
  // The registry lists no driver, so the passes have no entry to work on, and the failed first try
  // does not count as a port to try.
  EXPECT_EQ(connect(false), "no serial port to try");
  EXPECT_TRUE(lines.empty());
}

TEST_F(SearchReasonsTest, AFoundReceiverEndsItsTraceWithTheStartOfReception) {
  system.setOsVersion({6, 0});
  // 4800 is the third rate tried, after 38400 and 9600, so the trace holds misses before the hit
  // and must still end with the start of reception.
  addDriver(u"01", u"COM6:", u"Drivers\\BuiltIn\\Serial_ttyS0", FakeDevice::receiver(4800));
  connect(true);
  EXPECT_EQ(context->portName(), u"COM6:");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "search: pass 2, COM6: at 4800 baud: reception started");
}

// Where a rule of the search keeps a port out, the listing says which; and
// whether each port opens now, with the reason when not.
TEST_F(SearchReasonsTest, TheListingShowsEveryPortAsTheSearchTreatsIt) {
  addDriver(u"01", u"COM5:", u"Drivers\\BuiltIn\\Serial5", FakeDevice{});
  addDriver(u"02", u"COM6:", u"Drivers\\BuiltIn\\BTIBserial_1", FakeDevice{});
  addDriver(u"03", u"COM100:", u"Drivers\\USB\\ClientDrivers\\pl2303\\ttyUSB0",
            refusing(deniedToDialout()));
  registry.setText(u"Drivers\\Active\\03", u"PnpId",
                   u"Prolific USB-Serial Controller [067b:2303] /dev/ttyUSB0");
  addDriver(u"04", u"COM8:", u"Drivers\\BuiltIn\\Serial8", refusing(usedByGpsd()));
  // This entry is what makes COM8: eligible. COM5: has a key of the same Bluetooth class but is
  // not in the table, so the search refuses it. The table gives the name without its colon.
  registry.setText(u"SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports\\1", u"Port", u"COM8");
  registry.setNumberValue(u"System\\CurrentControlSet\\GPS Intermediate Driver", u"IsEnabled", 1);
  registry.setText(u"System\\CurrentControlSet\\GPS Intermediate Driver\\Multiplexer",
                   u"DriverInterface", u"GPD0:");
  serial.addDevice(u"GPD0:", refusing(refusal(OpenError::Missing, "/dev/ttyUSB3")));
  serial.addDevice(u"COM3:", FakeDevice{});

  const std::string listing =
      ports::describePorts(services, {u"COM5:", u"COM6:", u"COM100:", u"COM8:", u"GPD0:", u"COM3:"},
                           {"x.reg:4: not a value line"});

  // The rows stand in the order expected of the listing, which differs from that of the registry
  // and of the names passed in: COM100: is the third driver added but comes first. The position
  // check in the loop relies on this order.
  struct Row {
    const char* name;
    const char* eligible;
    const char* opens;
  } rows[] = {
      {"COM100:", "yes: tried in passes 1 and 2",
       "no: permission denied on /dev/ttyUSB0 (it belongs to group dialout"},
      {"COM5:", "no: Bluetooth-class driver key that no Bluetooth port table lists", "yes"},
      {"COM6:", "no: its driver key holds \"BTIBserial\", which the scan never opens", "yes"},
      {"COM8:", "yes, Bluetooth-class: tried in passes 3 and 4", "no: in use by PID 812 (gpsd)"},
      {"GPD0:",
       "no: the enumeration lists only names beginning with \"COM\"; it is the multiplexer's "
       "\"DriverInterface\", tried first while \"IsEnabled\" = 1 (now 1)",
       "no: /dev/ttyUSB3 is missing (unplugged?)"},
      {"COM3:", "no: no active driver lists it; the fixed-name scan tries it last", "yes"},
  };
  std::size_t previous = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t at = listing.find(std::string(row.name) + "  ");
    ASSERT_NE(at, std::string::npos) << listing;
    EXPECT_GE(at, previous) << "in the order the search meets them";
    previous = at;
    // The block runs from the heading to 200 characters past the "opens now" label, to take in the
    // reason after it. With the heading at 500 and the label at 620, the length is 620 + 200 - 500
    // = 320.
    const std::string block = listing.substr(at, listing.find("opens now", at) + 200 - at);
    EXPECT_NE(block.find(std::string("eligible     ") + row.eligible), std::string::npos) << block;
    // Only the beginning of the value is matched, so the row for COM100: can stop at the group
    // name and leave out the advice that follows.
    EXPECT_NE(block.find(std::string("opens now    ") + row.opens), std::string::npos) << block;
  }
  EXPECT_NE(listing.find("Prolific USB-Serial Controller [067b:2303] /dev/ttyUSB0"),
            std::string::npos);
  EXPECT_NE(listing.find("Registry file warnings:\n    x.reg:4: not a value line"),
            std::string::npos);
}

}  // namespace
}  // namespace veltrana::testing

/*
 * Turns one refresh report into a single line for scripts, either key=value fields or a JSON
 * object. Both take the port, link and status from the display state and the receiver's values
 * from the epoch. In the key=value form an unknown receiver value becomes "-" instead of being
 * dropped, so the fields keep their order. Nothing is kept between calls.
 */
#include "app/headless_line.h"

#include <cstdio>
#include <optional>

#include "platform/text.h"
#include "receiver/gnss_json.h"
#include "receiver/track_export.h"

namespace veltrana {
namespace {

// "-" for a value not known.
std::string fixed(const std::optional<double>& value, int decimals) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, *value);
  return text;
}

// Epoch number 0 counts as no epoch at all, so even the counts read "-" and not 0. The two
// branches must name the same fields in the same order.
std::string gnssFields(const GnssEpoch& epoch) {
  if (epoch.number == 0) {
    return " fix=- used=- visible=- time=- alt=- speed=- course=- hdop=-";
  }
  const std::string_view fix = fixName(epoch.fixKind);
  // reportedUsed wins over used when it is present, so this count can differ from the one on the
  // fix page, which shows used.
  return std::string(" fix=") + (fix.empty() ? "-" : std::string(fix)) +
         " used=" + std::to_string(epoch.reportedUsed.value_or(epoch.used)) +
         " visible=" + std::to_string(epoch.visible) +
         " time=" + (epoch.time ? isoTime(*epoch.time) : "-") + " alt=" + fixed(epoch.altitude, 1) +
         " speed=" + fixed(epoch.speed, 2) + " course=" + fixed(epoch.course, 1) +
         " hdop=" + fixed(epoch.hdop, 1);
}

// "-" where the page says there is no position.
std::string coordinateField(const std::u16string& text) {
  // Found by comparing with the page's exact text; passed on as it is, the space in "no fix" would
  // split the field.
  return text == kNoFixText ? "-" : platform::utf16ToUtf8(text);
}

}  // namespace

std::string headlessLine(const RefreshReport& report) {
  const DisplayState& shown = report.display;
  // Asks for the colour of the whole state, not of the status alone, so a lost connection is red
  // whatever the status says.
  const bool green = textColour(shown) == kReceivingColour;
  return "port=" + platform::utf16ToUtf8(shown.portText) +
         " baud=" + platform::utf16ToUtf8(shown.baudText) +
         " link=" + std::to_string(report.linkStatus) +
         " status=" + std::to_string(shown.shownStatus) +
         " lat=" + coordinateField(shown.latitudeText) +
         " lon=" + coordinateField(shown.longitudeText) + gnssFields(report.gnss) +
         " colour=" + (green ? "green" : "red") +
         " text=" + (shown.showing == Showing::NotConnected ? "not-connected" : "position");
}

std::string headlessJson(const RefreshReport& report, const std::string& localTime) {
  const DisplayState& shown = report.display;
  nlohmann::ordered_json object;
  if (!localTime.empty()) object["local"] = localTime;
  object["port"] = platform::utf16ToUtf8(shown.portText);
  object["baud"] = platform::utf16ToUtf8(shown.baudText);
  object["link"] = report.linkStatus;
  object["status"] = shown.shownStatus;
  object["connected"] = shown.showing == Showing::Values;
  // Keys keep the order of insertion, so the epoch's follow the viewer's. A key in both would take
  // the epoch's value.
  object.update(gnssJson(report.gnss));
  return object.dump();
}

std::string isoLocalTime(const platform::LocalTime& time) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return text;
}

}  // namespace veltrana

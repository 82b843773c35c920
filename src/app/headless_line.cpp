#include "app/headless_line.h"

#include <cstdio>

#include "platform/text.h"

namespace veltrana {

std::string headlessLine(const RefreshReport& report) {
  const DisplayState& shown = report.display;
  const bool green = textColour(shown.shownStatus) == kReceivingColour;
  return "port=" + platform::utf16ToUtf8(shown.portText) +
         " baud=" + platform::utf16ToUtf8(shown.baudText) +
         " link=" + std::to_string(report.linkStatus) +
         " status=" + std::to_string(shown.shownStatus) +
         " lat=" + platform::utf16ToUtf8(shown.latitudeText) +
         " lon=" + platform::utf16ToUtf8(shown.longitudeText) +
         " colour=" + (green ? "green" : "red") +
         " text=" + (shown.notConnected == 1 ? "not-connected" : "position");
}

std::string isoLocalTime(const platform::LocalTime& time) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return text;
}

}  // namespace veltrana

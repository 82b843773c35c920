/*
 * Checks the text forms of a refresh report: the key=value line from headlessLine(), the object
 * from headlessJson() and the timestamps from isoLocalTime(). The reports come from report(),
 * which sets the link, the status and what the page shows on top of fixed port and position texts.
 * The results are compared as exact text or searched for single keys.
 */
#include "app/headless_line.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// Values left unset here, such as the fix and the time, come out as "-" in the line, which is why
// the expected fields below end in dashes.
RefreshReport report(std::int32_t link, std::int32_t status, Showing showing) {
  RefreshReport r;
  r.linkStatus = link;
  r.display.portText = u"COM7:";
  r.display.baudText = u"4800";
  r.display.latitudeText = u"52.090777";
  r.display.longitudeText = u"-5.121977";
  r.display.shownStatus = status;
  r.display.showing = showing;
  return r;
}

TEST(HeadlessLineTest, SaysWhatThePageShowsAfterTheFieldsScriptsRead) {
  const std::string fields =
      "port=COM7: baud=4800 link=1 status=1 lat=52.090777 lon=-5.121977 fix=- used=- visible=- "
      "time=- alt=- speed=- course=- hdop=-";
  using enum Showing;
  EXPECT_EQ(headlessLine(report(kLinkReceiving, kShownReceiving, Values)),
            fields + " colour=green text=position");
  // A sick link: "GPS not connected", red whatever the status.
  EXPECT_EQ(headlessLine(report(kLinkReceiving, kShownReceiving, NotConnected)),
            fields + " colour=red text=not-connected");
  // From here on the link or status differs from the fixed fields above, so just the tail from "
  // colour=" is compared.
  const auto noFix = headlessLine(report(kLinkReceiving, kShownNoPosition, Values));
  EXPECT_EQ(noFix.substr(noFix.find(" colour=")), " colour=red text=position");
  const auto stalled = headlessLine(report(kLinkStalled, kShownStalled, Values));
  EXPECT_EQ(stalled.substr(stalled.find(" colour=")), " colour=red text=position");
  const auto searching = headlessLine(report(kLinkNotConnected, kShownNothingYet, NotConnected));
  EXPECT_EQ(searching.substr(searching.find(" colour=")), " colour=red text=not-connected");
}

TEST(HeadlessLineTest, NoPositionIsADashAndNoKeyInJson) {
  RefreshReport noPosition = report(kLinkReceiving, kShownNoPosition, Showing::Values);
  noPosition.display.latitudeText = std::u16string(kNoFixText);
  noPosition.display.longitudeText = std::u16string(kNoFixText);
  const std::string line = headlessLine(noPosition);
  // The spaces at both ends pin whole fields: "lat=-" alone would also match a negative latitude
  // such as "lat=-5".
  EXPECT_NE(line.find(" status=3 lat=- lon=- "), std::string::npos) << line;
  const std::string json = headlessJson(noPosition, "");
  EXPECT_EQ(json.find("\"lat\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"connected\":true"), std::string::npos) << json;
}

TEST(HeadlessLineTest, TimestampsAreIsoLocalTime) {
  EXPECT_EQ(isoLocalTime({2026, 1, 5, 9, 7, 3}), "2026-01-05T09:07:03");
  EXPECT_EQ(isoLocalTime({2026, 12, 31, 23, 59, 59}), "2026-12-31T23:59:59");
}

}  // namespace
}  // namespace veltrana

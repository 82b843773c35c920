#include "app/headless_line.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

RefreshReport report(std::int32_t link, std::int32_t status, std::int32_t notConnected) {
  RefreshReport r;
  r.linkStatus = link;
  r.display.portText = u"COM7:";
  r.display.baudText = u"4800";
  r.display.latitudeText = u"52.090777";
  r.display.longitudeText = u"-5.121977";
  r.display.shownStatus = status;
  r.display.notConnected = notConnected;
  return r;
}

TEST(HeadlessLineTest, SaysWhatThePageShowsAfterTheFieldsScriptsRead) {
  const std::string fields =
      "port=COM7: baud=4800 link=1 status=1 lat=52.090777 lon=-5.121977 fix=- used=- visible=- "
      "time=- alt=- speed=- course=- hdop=-";
  EXPECT_EQ(headlessLine(report(kLinkReceiving, kShownReceiving, 0)),
            fields + " colour=green text=position");
  // A bad checksum since the last valid sentence, on a live link.
  EXPECT_EQ(headlessLine(report(kLinkReceiving, kShownReceiving, 1)),
            fields + " colour=green text=not-connected");
  const auto noFix = headlessLine(report(kLinkReceiving, kShownNoPosition, 0));
  EXPECT_EQ(noFix.substr(noFix.find(" colour=")), " colour=red text=position");
  const auto stalled = headlessLine(report(kLinkStalled, kShownStalled, 0));
  EXPECT_EQ(stalled.substr(stalled.find(" colour=")), " colour=red text=position");
  const auto searching = headlessLine(report(kLinkNotConnected, kShownNothingYet, 1));
  EXPECT_EQ(searching.substr(searching.find(" colour=")), " colour=red text=not-connected");
}

TEST(HeadlessLineTest, TimestampsAreIsoLocalTime) {
  EXPECT_EQ(isoLocalTime({2026, 1, 5, 9, 7, 3}), "2026-01-05T09:07:03");
  EXPECT_EQ(isoLocalTime({2026, 12, 31, 23, 59, 59}), "2026-12-31T23:59:59");
}

}  // namespace
}  // namespace veltrana

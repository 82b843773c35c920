/*
 * Checks how receiver values turn into what the page shows, from the bare status rule up to the
 * refresh loop. The rule is called directly; the other tests open a dialog in a ViewerFixture,
 * whose clock moves by hand and whose framework holds posted work until runPosted. They write into
 * dialog.receiver, run refreshPass and read display, which is filled by the pass itself. The
 * refresh observer hears of a pass only after runPosted, so that call has to come before its
 * reports are checked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "receiver/checksum.h"
#include "viewer_fixture.h"

namespace veltrana::testing {
namespace {

using enum PageState;

TEST(ShownStatusRuleTest, FirstRuleThatHoldsDecides) {
  // The position is judged first, then the link, and the current status stays when neither
  // decides. That is why current differs from expected wherever a rule is meant to act.
  struct Case {
    std::int32_t current;
    double latitude;
    std::int32_t linkStatus;
    std::int32_t expected;
  };
  // The largest double below 0.01. It gives no position while 0.01 itself does, so a comparison
  // that included the threshold would fail. The sign does not matter: -0.005 is no position and
  // -0.01 is one. NaN is not below the threshold either, so there the link decides.
  const double justBelow = std::nextafter(0.01, 0.0);
  const Case cases[] = {
      // No position even while receiving.
      {kShownNothingYet, 0.0, kLinkReceiving, kShownNoPosition},
      {kShownReceiving, -0.005, kLinkReceiving, kShownNoPosition},
      {kShownNothingYet, justBelow, kLinkReceiving, kShownNoPosition},
      {kShownNothingYet, -justBelow, kLinkStalled, kShownNoPosition},
      // The threshold itself is a position.
      {kShownNothingYet, 0.01, kLinkReceiving, kShownReceiving},
      {kShownNothingYet, -0.01, kLinkStalled, kShownStalled},
      {kShownNoPosition, -0.02, kLinkStalled, kShownStalled},
      {kShownStalled, 45.0, kLinkReceiving, kShownReceiving},
      // No news: unchanged.
      {kShownStalled, 45.0, kLinkNotConnected, kShownStalled},
      {kShownReceiving, 45.0, kLinkNotConnected, kShownReceiving},
      // Link values of no state leave it too.
      {kShownNothingYet, 45.0, 7, kShownNothingYet},
      {kShownNoPosition, 45.0, -1, kShownNoPosition},
      {kShownReceiving, std::numeric_limits<double>::quiet_NaN(), kLinkReceiving, kShownReceiving},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.current << " " << c.latitude << " " << c.linkStatus);
    EXPECT_EQ(nextShownStatus(c.current, c.latitude, c.linkStatus), c.expected);
  }
}

TEST(ShownStatusRuleTest, NoFixShowsNoPositionWhileTheLinkIsUp) {
  // The fourth argument reports a missing fix. It overrides a good latitude of 45.0 while
  // sentences arrive, so an old position is not shown as live.
  EXPECT_EQ(nextShownStatus(kShownReceiving, 45.0, kLinkReceiving, true), kShownNoPosition);
  EXPECT_EQ(nextShownStatus(kShownReceiving, 45.0, kLinkReceiving, false), kShownReceiving);
  // A stall still offers the reconnect.
  EXPECT_EQ(nextShownStatus(kShownNoPosition, 45.0, kLinkStalled, true), kShownStalled);
  EXPECT_EQ(nextShownStatus(kShownNoPosition, 45.0, kLinkNotConnected, true), kShownNoPosition);
}

TEST(ShownStatusRuleTest, NoPositionYetIsNeverGreenAndAStallStillOffersTheReconnect) {
  for (const std::int32_t current : {kShownNothingYet, kShownReceiving}) {
    EXPECT_EQ(nextShownStatus(current, 45.0, kLinkReceiving, false, false), kShownNoPosition);
    // A link without news would normally leave kShownReceiving as it is. With no position yet, the
    // last argument false, it has to turn into kShownNoPosition.
    EXPECT_EQ(nextShownStatus(current, 45.0, kLinkNotConnected, false, false), kShownNoPosition);
    // Here the latitude of 0.0 does not decide, because there is no position to judge. With the
    // default arguments a latitude near zero hides the stall, as the table of the first test
    // expects.
    EXPECT_EQ(nextShownStatus(current, 0.0, kLinkStalled, true, false), kShownStalled);
  }
}

TEST(ViewerTextTest, FormatsLikePrintf) {
  EXPECT_EQ(formatFixed(45.0), u"45.000000");
  EXPECT_EQ(formatFixed(-33.8688), u"-33.868800");
  EXPECT_EQ(formatFixed(0.0), u"0.000000");
  const std::u16string huge = formatFixed(-1e300);  // long, but whole
  EXPECT_EQ(huge.substr(0, 2), u"-1");
  EXPECT_EQ(huge.substr(huge.size() - 7), u".000000");
  // One sign, 301 digits, the point and six decimals make 309 characters, so a small fixed buffer
  // would cut the text.
  EXPECT_EQ(huge.size(), 309u);
  EXPECT_EQ(formatDecimal(4800), u"4800");
  // Written as a difference because 2147483648 does not fit a 32-bit int, and the minus sign is
  // applied after the literal is read.
  EXPECT_EQ(formatDecimal(-2147483647 - 1), u"-2147483648");
}

// What the receiver holds before one pass and what the display must hold after it. showing and
// shownStatus are separate results: a sick link hides the values as NotConnected while its status
// remains kShownReceiving.
struct PassCase {
  const char* name;
  std::u16string portName;
  std::int32_t baudRate;
  double latitude;
  std::int32_t linkStatus;
  std::uint32_t failedOfTen;  // sentences in the last two seconds
  std::int32_t noFix;
  // What refreshPass returns; false ends the refresh loop.
  bool continues;
  Showing showing;
  std::int32_t shownStatus;
};

TEST(RefreshPassTest, CopiesReceiverValuesIntoTheDisplay) {
  // clang-format off
  const PassCase cases[] = {
      {.name = "receiving", .portName = u"COM5:", .baudRate = 4800, .latitude = 45.0,
       .linkStatus = kLinkReceiving, .failedOfTen = 0, .noFix = 0,
       .continues = true, .showing = Showing::Values, .shownStatus = kShownReceiving},
      {.name = "sick link", .portName = u"COM5:", .baudRate = 4800, .latitude = 45.0,
       .linkStatus = kLinkReceiving, .failedOfTen = 3, .noFix = 0,
       .continues = true, .showing = Showing::NotConnected, .shownStatus = kShownReceiving},
      {.name = "a bad sentence among good ones", .portName = u"COM5:", .baudRate = 4800,
       .latitude = 45.0, .linkStatus = kLinkReceiving, .failedOfTen = 1, .noFix = 0,
       .continues = true, .showing = Showing::Values, .shownStatus = kShownReceiving},
      {.name = "stalled", .portName = u"COM5:", .baudRate = 4800, .latitude = -0.02,
       .linkStatus = kLinkStalled, .failedOfTen = 0, .noFix = 0,
       .continues = true, .showing = Showing::Values, .shownStatus = kShownStalled},
      {.name = "no position", .portName = u"COM5:", .baudRate = 4800, .latitude = 0.0,
       .linkStatus = kLinkReceiving, .failedOfTen = 0, .noFix = 0,
       .continues = true, .showing = Showing::Values, .shownStatus = kShownNoPosition},
      {.name = "no fix reported", .portName = u"COM5:", .baudRate = 4800, .latitude = 45.0,
       .linkStatus = kLinkReceiving, .failedOfTen = 0, .noFix = 1,
       .continues = true, .showing = Showing::Values, .shownStatus = kShownNoPosition},
      {.name = "sentinel", .portName = u"COM30:", .baudRate = 5600, .latitude = 45.0,
       .linkStatus = kLinkReceiving, .failedOfTen = 0, .noFix = 0,
       .continues = false, .showing = Showing::NotConnected, .shownStatus = kShownReceiving},
      {.name = "sentinel in other case", .portName = u"com30:", .baudRate = 5600, .latitude = 45.0,
       .linkStatus = kLinkReceiving, .failedOfTen = 0, .noFix = 0,
       .continues = true, .showing = Showing::Values, .shownStatus = kShownReceiving},
      {.name = "sentinel without colon", .portName = u"COM30", .baudRate = 5600, .latitude = 45.0,
       .linkStatus = kLinkReceiving, .failedOfTen = 0, .noFix = 0,
       .continues = true, .showing = Showing::Values, .shownStatus = kShownReceiving},
  };
  // clang-format on
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, since the alarm and the shown status carry over from one pass
    // to the next.
    ViewerFixture fixture;
    ViewerDialog& dialog = fixture.open();
    std::vector<RefreshReport> reports;
    dialog.setRefreshObserver([&](const RefreshReport& report) { reports.push_back(report); });
    // The exact name "COM30:" is what ends the loop. The same letters in lower case, or without
    // the colon, are an ordinary port even at the same baud rate.
    dialog.receiver.setPortName(c.portName);
    dialog.receiver.baudRate = c.baudRate;
    dialog.receiver.storePosition(c.latitude, -33.8688);
    dialog.receiver.linkStatus = c.linkStatus;
    // The rest of the ten sentences pass. Three failures are 30 percent and raise the alarm, one
    // is 10 percent and does not.
    dialog.receiver.countSentences(fixture.clock.now(), 10 - c.failedOfTen, c.failedOfTen);
    dialog.receiver.noFix = c.noFix;

    EXPECT_EQ(dialog.refreshPass(), c.continues);
    // Read before runPosted, so these values come from the pass and not from the repaint. The
    // texts are filled in even when the pass ends the loop.
    const DisplayState shown = dialog.display();
    EXPECT_EQ(shown.showing, c.showing);
    EXPECT_EQ(shown.shownStatus, c.shownStatus);
    EXPECT_EQ(shown.portText, c.portName);
    EXPECT_EQ(shown.baudText, formatDecimal(c.baudRate));
    EXPECT_EQ(shown.latitudeText, formatFixed(c.latitude));
    EXPECT_EQ(shown.longitudeText, u"-33.868800");

    // The repaint happens on the user-interface thread, not in the pass.
    EXPECT_TRUE(reports.empty());
    fixture.framework.runPosted();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].linkStatus, c.linkStatus);
    EXPECT_EQ(reports[0].display.shownStatus, c.shownStatus);
    EXPECT_EQ(dialog.currentPage, Main);
  }
}

// The alarm follows the sentences of the last two seconds, and once shown
// stays for a second after the link was last sick.
TEST(ChecksumAlarmTest, ShowsWhileTheLinkIsSickAndHoldsForASecond) {
  // The steps build on each other: one dialog and one clock run through them all, so moving or
  // removing a step changes what the later ones see.
  struct Step {
    const char* name;
    int afterMs;  // since the step before
    std::uint32_t passed;
    std::uint32_t failed;
    Showing showing;
  };
  using enum Showing;
  // Counted from the start, the alarm begins at 2100 ms with one bad in three, the first ten
  // sentences having aged out. At 2700 ms the share is 1 in 23, no longer sick, so the hold runs
  // from 2100: at 3099 ms it is 999 ms old and still red, at 3100 ms it is over. At 5200 ms three
  // of six are bad. At 7150 ms the two bad ones are 1950 ms old and still count, which renews the
  // hold until 8150 ms.
  const Step steps[] = {
      {"healthy", 0, 9, 1, Values},
      {"one bad in three sent at once", 2100, 2, 1, NotConnected},
      {"good ones since, but held", 600, 20, 0, NotConnected},
      {"held until a second after the last sick pass", 399, 0, 0, NotConnected},
      {"a second after", 1, 0, 0, Values},
      {"exactly a quarter is not sick", 2000, 3, 1, Values},
      {"sick again", 100, 0, 2, NotConnected},
      {"the bad ones not yet two seconds old", 1950, 0, 0, NotConnected},
      {"then gone", 1000, 0, 0, Values},
  };
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  dialog.receiver.setPortName(u"COM5:");
  dialog.receiver.storePosition(45.0, 1.0);
  dialog.receiver.linkStatus = kLinkReceiving;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    fixture.clock.advance(std::chrono::milliseconds(step.afterMs));
    // Steps without sentences leave the counter alone, so that time by itself has to end the
    // alarm.
    if (step.passed + step.failed > 0) {
      dialog.receiver.countSentences(fixture.clock.now(), step.passed, step.failed);
    }
    dialog.refreshPass();
    const DisplayState shown = dialog.display();
    EXPECT_EQ(shown.showing, step.showing);
    // The note goes with the alarm: it stays through the hold and disappears together with it.
    EXPECT_EQ(shown.noteText, step.showing == NotConnected ? kChecksumAlarmNote : u"");
  }
}

// What the main page says under red or missing values, and the details
// page behind the port name.
TEST(RefreshPassTest, SaysWhyTheValuesAreRedOrMissing) {
  struct Case {
    const char* name;
    // Brings the receiver into the state under test, after the dialog is open and before the
    // single pass.
    std::function<void(ReceiverContext&)> receiver;
    std::u16string latitude;
    std::int32_t shownStatus;
    Showing showing;
    std::u16string note;
  };
  // The healthy starting point; the cases that call it spoil one thing afterwards, so the
  // difference in the result comes from that one thing.
  const auto live = [](ReceiverContext& r) {
    r.setPortName(u"COM5:");
    r.linkStatus = kLinkReceiving;
    r.storePosition(45.0, 1.0);
  };
  const Case cases[] = {
      {"live", live, u"45.000000", kShownReceiving, Showing::Values, u""},
      {"nothing since the connect", [](ReceiverContext& r) { r.setPortName(u"COM5:"); }, u"no fix",
       kShownNoPosition, Showing::Values, u""},
      {"no fix, empty fields",
       [](ReceiverContext& r) {
         r.setPortName(u"COM5:");
         r.linkStatus = kLinkReceiving;
         // A position is stored first so that the empty GGA has something to take away. The
         // latitude must then read "no fix", unlike the next case, where the old number stays and
         // the note says it.
         r.storePosition(45.0, 1.0);
         r.dispatchSentence(
             std::string_view(withChecksum("GPGGA,092750.000,,,,,0,00,99.99,,M,,M,,")));
       },
       u"no fix", kShownNoPosition, Showing::Values, u""},
      {"no fix, the last position kept",
       [&](ReceiverContext& r) {
         live(r);
         r.noFix = 1;
       },
       u"45.000000", kShownNoPosition, Showing::Values, u"no fix"},
      {"stalled seven seconds ago",
       [&](ReceiverContext& r) {
         live(r);
         // The watch starts 7.4 s in the past and the note says 7 s: part seconds are dropped, not
         // rounded up.
         r.startLinkWatch(r.services().clock->now() - std::chrono::milliseconds(7400));
         r.linkStatus = kLinkStalled;
       },
       u"45.000000", kShownStalled, Showing::Values, u"no data for 7 s"},
      {"stalled before any position",
       [&](ReceiverContext& r) {
         r.setPortName(u"COM5:");
         r.startLinkWatch(r.services().clock->now() - std::chrono::seconds(3));
         r.linkStatus = kLinkStalled;
       },
       u"no fix", kShownStalled, Showing::Values, u"no data for 3 s"},
      {"the search found nothing",
       [](ReceiverContext& r) {
         // No port is named in this case. The reason handed over here must reach the note word for
         // word, and the values count as not connected.
         r.setSearchFailure("no GPS receiver found: no serial port to try");
       },
       u"no fix", kShownNoPosition, Showing::NotConnected,
       u"no GPS receiver found: no serial port to try"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerFixture fixture;
    // Moves the clock on before anything reads it, so the times a few seconds back that some cases
    // use still lie after its start.
    fixture.clock.advance(std::chrono::hours(1));
    ViewerDialog& dialog = fixture.open();
    c.receiver(dialog.receiver);
    dialog.refreshPass();
    const DisplayState shown = dialog.display();
    EXPECT_EQ(shown.latitudeText, c.latitude);
    EXPECT_EQ(shown.shownStatus, c.shownStatus);
    EXPECT_EQ(shown.showing, c.showing);
    EXPECT_EQ(shown.noteText, c.note);
  }
}

TEST(RefreshPassTest, DetailsNameTheDeviceBehindThePort) {
  // The path of the device behind COM5: and the text the details page gives for it. A gpsd address
  // is turned into words, other paths are shown as they are, and an empty path leaves the text
  // empty.
  struct Case {
    std::string path;
    std::u16string shown;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", u"/dev/ttyUSB0"},
      {"gpsd://localhost:2947", u"gpsd at localhost:2947"},
      {"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ViewerFixture fixture;
    platform::FakeDevice device;
    device.path = c.path;
    fixture.serial.addDevice(u"COM5:", device);
    ViewerDialog& dialog = fixture.open();
    dialog.receiver.setPortName(u"COM5:");
    dialog.refreshPass();
    EXPECT_EQ(dialog.display().deviceText, c.shown);
  }
}

TEST(RefreshLoopTest, EndsAfterOnePassOnTheSentinel) {
  // No port is set on this dialog: a freshly opened one already holds the sentinel, so the first
  // pass is also the last. The loop runs on the test's own thread, and that one pass still posts
  // its repaint.
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  int reports = 0;
  dialog.setRefreshObserver([&](const RefreshReport&) { ++reports; });
  dialog.refreshThreadProc({});  // would wait forever on the clock if it looped
  fixture.framework.runPosted();
  EXPECT_EQ(fixture.clock.count(), 0u);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(dialog.display().showing, Showing::NotConnected);
}

// Each pass that would change the page posts a repaint; the rest wake nobody.
TEST(RefreshLoopTest, OnlyPassesThatChangeThePagePostARepaint) {
  ViewerFixture fixture;
  // The page pictures start out an hour old, so that the picture changes seen further down are the
  // ones this test makes itself.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  fixture.backDatePages(old);
  ViewerDialog& dialog = fixture.open();
  int passesSeen = 0;
  // The passes are counted here and not with a refresh observer, because setting one makes each
  // pass post a repaint, as the end of this test shows.
  dialog.setPassObserver([&](const RefreshReport&) { ++passesSeen; });
  dialog.paintPage();
  dialog.receiver.setPortName(u"COM5:");
  dialog.receiver.storePosition(45.0, 1.0);
  dialog.receiver.linkStatus = kLinkReceiving;
  // Runs one pass, carries out what it posted, and returns how many repaints it added. Without
  // runPosted the repaint would still be waiting when the next pass compares.
  const auto pass = [&] {
    const int before = fixture.counting.repaintsPosted();
    dialog.refreshPass();
    fixture.framework.runPosted();
    return fixture.counting.repaintsPosted() - before;
  };

  EXPECT_EQ(pass(), 1) << "first values";
  EXPECT_EQ(pass(), 0) << "nothing new";
  // A change in the sixth decimal, the last one the text shows.
  dialog.receiver.storePosition(45.000001, 1.0);
  EXPECT_EQ(pass(), 1) << "a new latitude";
  dialog.receiver.linkStatus = kLinkStalled;
  EXPECT_EQ(pass(), 1) << "a new colour";
  EXPECT_EQ(pass(), 0) << "still stalled";

  const auto main = fixture.folder.path() / "MainPage.bmp";
  // The colour marks the new picture, so the check of the shown page further down can tell it from
  // the one it replaces.
  writeSolidBmp(main, 240, 320, {255, 0, 255});
  EXPECT_EQ(pass(), 1) << "the picture written just now";
  // Two hours back, an hour before the time the pictures started with, so it cannot be mistaken
  // for that earlier version. The content is unchanged; a new file time alone is enough for a
  // repaint.
  std::filesystem::last_write_time(main, old - std::chrono::hours(1));
  EXPECT_EQ(pass(), 1) << "the picture settled, as another version";
  EXPECT_EQ(fixture.shownPage(), (platform::Colour{255, 0, 255}));
  EXPECT_EQ(pass(), 0) << "the same picture";
  // Two times a second apart, so that the second sentence can close the epoch of the first.
  for (const char* zda : {"GPZDA,093000.00,14,05,2026,00,00", "GPZDA,093001.00,14,05,2026,00,00"}) {
    dialog.receiver.dispatchSentence(std::string_view(withChecksum(zda)));
  }
  // Without a finished epoch the zero expected next would prove nothing.
  ASSERT_GE(dialog.receiver.gnss().number, 1u);
  EXPECT_EQ(pass(), 0) << "a new epoch shows on the fix and sky pages only";

  // Even an observer that does nothing counts: it has to hear of each pass, so a pass without any
  // change posts a repaint too.
  dialog.setRefreshObserver([](const RefreshReport&) {});
  EXPECT_EQ(pass(), 1) << "someone watches every repaint";
  EXPECT_EQ(passesSeen, 10) << "the pass observer sees them all";
}

TEST(RefreshLoopTest, UnchangedStatusWhenTheLinkSaysNothing) {
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  dialog.receiver.setPortName(u"COM5:");
  dialog.receiver.storePosition(45.0, 1.0);
  // The shown status goes from receiving, kept over the first silence, to stalled, kept over the
  // second. Ending on silence is the point: the last pass must not clear the stall.
  for (std::int32_t link : {kLinkReceiving, kLinkNotConnected, kLinkStalled, kLinkNotConnected}) {
    dialog.receiver.linkStatus = link;
    dialog.refreshPass();
  }
  EXPECT_EQ(dialog.display().shownStatus, kShownStalled);
}

}  // namespace
}  // namespace veltrana::testing

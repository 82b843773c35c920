/*
 * Paints the dialog's pages onto an offscreen screen and compares them with pictures the tests
 * draw themselves through the same drawing object, or probes single pixels. A test typically opens
 * the dialog, hands it a DisplayState, sets currentPage, calls paintPage() and then looks at the
 * screen. Besides page choice, ink, wrapped notes, the fix table and the sky plot, the tests pin
 * down when a picture file is read again and when a paint may be skipped. Small tables check
 * wrapPath() and skyPoint() without a dialog.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <utility>

#include "app/text_wrap.h"
#include "viewer_fixture.h"

namespace veltrana::testing {
namespace {

using enum PageState;

constexpr platform::Colour kRed{255, 0, 0};
constexpr platform::Colour kGreen{0, 255, 0};
// Mostly filled in before a paint, so that pixels the paint leaves alone can be counted
// afterwards.
constexpr platform::Colour kMagenta{255, 0, 255};
// Right and bottom are exclusive, so this covers 240 * 320 = 76800 pixels.
constexpr platform::TextRect kWholeScreen{0, 0, 240, 320};

// GoogleTest makes a new object for each test, so no painted page or changed picture carries over
// from one test to the next. Tests whose cases change picture files build a local ViewerFixture
// per case for the same reason.
class PageRenderingTest : public ::testing::Test {
 protected:
  // The page colour with text drawn straight onto it, for comparison.
  std::unique_ptr<platform::Bitmap> expectedPage(
      platform::Colour page, std::vector<std::pair<platform::TextRect, std::u16string>> texts,
      platform::Colour ink) {
    // One ink and kPageFont serve all the texts; a caller that needs lines in another font draws
    // them onto the returned picture itself.
    auto picture = fixture.framework.drawing().createBitmap(240, 320, page);
    for (const auto& [rect, text] : texts) {
      fixture.framework.drawing().drawText(*picture, rect, text, ink, kPageFont);
    }
    return picture;
  }

  // Counts the differing pixels and checks the sum once, so a wrong page gives one failure instead
  // of up to 76800. On a mismatch both pictures are saved as PNG files to compare by eye.
  void expectScreenEquals(const platform::Bitmap& expected) {
    int differing = 0;
    for (int y = 0; y < 320; ++y) {
      for (int x = 0; x < 240; ++x) {
        if (!(fixture.screen().pixel(x, y) == expected.pixel(x, y))) ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
    if (differing != 0) {
      fixture.framework.drawing().savePng(fixture.screen(), "/tmp/app-actual.png");
      fixture.framework.drawing().savePng(expected, "/tmp/app-expected.png");
    }
  }

  // Needs fixture.open() first, since it goes through fixture.dialog. The tests call paintPage()
  // afterwards to bring the new state to the screen.
  void show(DisplayState state) { fixture.dialog->setDisplay(state); }

  ViewerFixture fixture;
};

TEST_F(PageRenderingTest, FirstPaintShowsMainPageWithNotConnectedTwiceInRed) {
  ViewerDialog& dialog = fixture.open();
  ASSERT_EQ(dialog.currentPage, Initial);
  dialog.paintPage();

  EXPECT_EQ(dialog.currentPage, Main);
  expectScreenEquals(*expectedPage(
      kMainColour, {{kLongitudeRect, u"GPS not connected"}, {kLatitudeRect, u"GPS not connected"}},
      kRed));
  // The expected page is drawn with the same drawText(), so the two would also match if it drew
  // nothing at all. Counting red pixels rules that out.
  EXPECT_GT(countPixels(fixture.screen(), kLatitudeRect, kRed), 50);
  EXPECT_GT(countPixels(fixture.screen(), kLongitudeRect, kRed), 50);
}

// The taskbar and the window switcher show the program's own name.
TEST_F(PageRenderingTest, TheWindowIsCaptionedVeltrana) {
  fixture.open();
  EXPECT_EQ(static_cast<platform::OffscreenWindow&>(fixture.framework.window()).caption(),
            u"Veltrana");
}

TEST_F(PageRenderingTest, EachEntryStateDrawsItsPageAndStoresTheResolvedState) {
  struct Case {
    PageState entry;
    PageState stored;
    platform::Colour drawn;
  };
  // The entry states Initial and ToMain resolve to Main, and ToDetails to Details. The two numeric
  // states match no page: they are kept as they are and the screen stays magenta.
  const Case cases[] = {
      {Initial, Main, kMainColour},
      {Main, Main, kMainColour},
      {Details, Details, kDetailsColour},
      {ToDetails, Details, kDetailsColour},
      {ToMain, Main, kMainColour},
      {Info, Info, kInfoColour},
      {PageState{6}, PageState{6}, kMagenta},
      {PageState{-1}, PageState{-1}, kMagenta},
  };
  ViewerDialog& dialog = fixture.open();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.entry));
    // Repainting Main over the cleared screen in the second row works because the pictures were
    // written just now and are read on every paint. After backDatePages() that paint would be
    // skipped and the magenta would stay.
    fixture.clearScreen(kMagenta);
    dialog.currentPage = c.entry;
    dialog.paintPage();
    EXPECT_EQ(dialog.currentPage, c.stored);
    EXPECT_EQ(fixture.shownPage(), c.drawn);
  }
}

TEST_F(PageRenderingTest, ValuesFollowTheShownStatusAndNotConnectedIsAlwaysRed) {
  struct Case {
    std::int32_t shownStatus;
    Showing showing;
    platform::Colour ink;
  };
  // Status 1 is the one that gives green, and just together with Values. The last two rows keep
  // statuses 1 and 2 but show NotConnected, which turns the ink red and replaces both coordinates.
  const Case cases[] = {
      {0, Showing::Values, kRed},       {1, Showing::Values, kGreen},
      {2, Showing::Values, kRed},       {3, Showing::Values, kRed},
      {1, Showing::NotConnected, kRed}, {2, Showing::NotConnected, kRed},
  };
  ViewerDialog& dialog = fixture.open();
  dialog.paintPage();
  for (const Case& c : cases) {
    const bool notConnected = c.showing == Showing::NotConnected;
    SCOPED_TRACE(::testing::Message() << c.shownStatus << "/" << notConnected);
    show({u"45.000000", u"-33.868800", u"COM5:", u"4800", c.shownStatus, c.showing});
    dialog.paintPage();
    const std::u16string latitude = notConnected ? u"GPS not connected" : u"45.000000";
    const std::u16string longitude = notConnected ? u"GPS not connected" : u"-33.868800";
    expectScreenEquals(*expectedPage(
        kMainColour, {{kLongitudeRect, longitude}, {kLatitudeRect, latitude}}, c.ink));
  }
}

// The main page's note, wrapped under Connect, and the device under the
// details page's port: as drawn one line at a time with the note font.
TEST_F(PageRenderingTest, NotesWrapUnderTheValuesInTheirColour) {
  struct Case {
    const char* name;
    PageState page;
    DisplayState state;
    std::u16string extra;
    platform::TextRect area;
    std::size_t lines;
    platform::Colour ink;
  };
  const std::u16string reason =
      u"no GPS receiver found: COM101: no NMEA at any rate; COM102: in use by PID 812 (gpsd)";
  const std::u16string longPath = u"/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial";
  // The first row is not connected, so its "no fix" texts must not appear, yet the reason below
  // them must. The second keeps its values and adds a one-line note. The third puts the device
  // path on the details page, where the note area plays no part.
  const Case cases[] = {
      {"the search's reason",
       Main,
       {u"no fix", u"no fix", u"COM30:", u"5600", kShownNoPosition, Showing::NotConnected, reason},
       reason,
       kNoteArea,
       3,
       kRed},
      {"no fix and why",
       Main,
       {u"no fix", u"no fix", u"COM5:", u"4800", kShownStalled, Showing::Values,
        u"no data for 12 s"},
       u"no data for 12 s",
       kNoteArea,
       1,
       kRed},
      {"a long device path",
       Details,
       {u"1.0", u"2.0", u"COM5:", u"4800", kShownReceiving, Showing::Values, u"", longPath},
       longPath,
       kDeviceArea,
       2,
       kGreen},
  };
  ViewerDialog& dialog = fixture.open();
  platform::Drawing& drawing = fixture.framework.drawing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.state);
    dialog.currentPage = c.page;
    dialog.paintPage();
    const bool notConnected = c.state.showing == Showing::NotConnected;
    // Being not connected replaces the coordinates alone; the baud rate and port below are taken
    // from the state unchanged.
    const auto value = [&](const std::u16string& text) {
      return notConnected ? std::u16string(kNotConnectedText) : text;
    };
    auto expected =
        c.page == Main
            ? expectedPage(kMainColour,
                           {{kLongitudeRect, value(c.state.longitudeText)},
                            {kLatitudeRect, value(c.state.latitudeText)}},
                           c.ink)
            : expectedPage(kDetailsColour,
                           {{kBaudRect, c.state.baudText}, {kPortRect, c.state.portText}}, c.ink);
    // Lines are broken by their measured width in pixels, not by a number of characters, so the
    // same note font has to be used for measuring here and for drawing below.
    const auto lines =
        wrapText(c.extra, c.area.right - c.area.left, c.lines,
                 [&](std::u16string_view t) { return drawing.textWidth(t, kPageNoteFont); });
    EXPECT_EQ(lines.size(), c.lines);
    int top = c.area.top;
    for (const std::u16string& line : lines) {
      EXPECT_LE(drawing.textWidth(line, kPageNoteFont), c.area.right - c.area.left);
      // Each line's rectangle ends where the next one starts, cellHeight + 1 further down, so
      // neighbouring lines neither overlap nor clip each other.
      drawing.drawText(*expected,
                       {c.area.left, top, c.area.right, top + kPageNoteFont.cellHeight + 1}, line,
                       c.ink, kPageNoteFont);
      top += kPageNoteFont.cellHeight + 1;
    }
    // After the loop top is the lower edge of the last line, so this checks that the whole note
    // fits its area.
    EXPECT_LE(top, c.area.bottom);
    // Asks for more than 30 inked pixels per line, so three lines need over 90. Without it, a
    // drawText() that draws nothing would pass the comparison below.
    EXPECT_GT(countPixels(fixture.screen(), c.area, c.ink), 30 * static_cast<int>(c.lines));
    expectScreenEquals(*expected);
  }
}

TEST_F(PageRenderingTest, DetailsPageShowsBaudRateAndPort) {
  ViewerDialog& dialog = fixture.open();
  show({u"1.0", u"2.0", u"COM5:", u"4800", 1, Showing::Values});
  // Entering through ToDetails also covers the change of page. The coordinates "1.0" and "2.0" are
  // set but must not show up here.
  dialog.currentPage = ToDetails;
  dialog.paintPage();
  expectScreenEquals(
      *expectedPage(kDetailsColour, {{kBaudRect, u"4800"}, {kPortRect, u"COM5:"}}, kGreen));
}

// The about page's own text: where this run's log is, whatever the link.
TEST_F(PageRenderingTest, InfoPageShowsTheLogsFolderThenTheLogItself) {
  ViewerDialog& dialog = fixture.open();
  const auto expectedInfo = [this](const std::filesystem::path& shown) {
    auto picture = fixture.framework.drawing().createBitmap(240, 320, kInfoColour);
    // The number of rectangles is the limit on lines, which keeps the index into kLogPathRects
    // within range in the loop below.
    const auto lines = wrapPath(shown.u16string(), kLogPathLineChars, std::size(kLogPathRects));
    // With no lines the expected page would be blank, and a dialog that shows no path at all would
    // pass.
    EXPECT_GE(lines.size(), 1u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      fixture.framework.drawing().drawText(*picture, kLogPathRects[i], lines[i], kNoteColour,
                                           kNoteFont);
    }
    return picture;
  };
  // The text keeps kNoteColour in both rounds: neither the green of status 1 nor the red of a
  // missing connection reaches this page.
  for (Showing showing : {Showing::Values, Showing::NotConnected}) {
    show({u"45.000000", u"1.000000", u"COM5:", u"4800", 1, showing});
    dialog.currentPage = Info;
    dialog.paintPage();
    // Appending an empty path adds the closing separator, so the page is expected to show a
    // folder, not something that looks like a file name.
    expectScreenEquals(*expectedInfo(dialog.logFolder / ""));
  }
  std::filesystem::create_directories(dialog.logFolder);
  std::ofstream(dialog.logFilePath) << "\xFF\xFE";
  // No new DisplayState is set in between: the paint itself has to notice that the log file now
  // exists.
  dialog.paintPage();
  expectScreenEquals(*expectedInfo(dialog.logFilePath));
  // Nothing may be drawn above the first path line, so the "GPS not connected" of the main page
  // would be caught here.
  EXPECT_EQ(countPixels(fixture.screen(), {0, 0, 240, kLogPathRects[0].top}, kInfoColour),
            240 * kLogPathRects[0].top);
}

// Folder separators of either system break the lines; the end of a long path
// is what stays.
TEST(WrapPathTest, CutsAfterSeparatorsAndKeepsTheEnd) {
  struct Case {
    std::u16string_view path;
    std::size_t lineChars;
    std::size_t maxLines;
    std::vector<std::u16string> lines;
  };
  // "/home/ann/" is exactly 10 characters and fills a line. With room for two lines that first one
  // is dropped and an ellipsis marks the cut, giving 9 characters. A part longer than a line is
  // split at the limit, and a separator right at the start does not get a line of its own:
  // "/abcd", not "/".
  const Case cases[] = {
      {u"", 10, 3, {}},
      {u"/var/log/", 10, 3, {u"/var/log/"}},
      {u"/home/ann/LogFile/a.txt", 10, 3, {u"/home/ann/", u"LogFile/", u"a.txt"}},
      {u"/home/ann/LogFile/a.txt", 10, 2, {u"\u2026LogFile/", u"a.txt"}},
      {u"C:\\Veltrana\\LogFile\\", 12, 3, {u"C:\\Veltrana\\", u"LogFile\\"}},
      {u"abcdefghijkl", 5, 3, {u"abcde", u"fghij", u"kl"}},
      {u"/abcdefghijkl", 5, 3, {u"/abcd", u"efghi", u"jkl"}},
  };
  for (const Case& c : cases) {
    // Narrowing each UTF-16 unit to a char is enough for the trace, as the paths in the table are
    // plain ASCII.
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(wrapPath(c.path, c.lineChars, c.maxLines), c.lines);
  }
}

TEST_F(PageRenderingTest, PictureIsCopiedAtTheCornerInItsOwnSize) {
  fixture.writePages(100, 60);
  ViewerDialog& dialog = fixture.open();
  fixture.clearScreen(kMagenta);
  dialog.currentPage = Info;
  dialog.paintPage();
  EXPECT_EQ(countPixels(fixture.screen(), {0, 0, 100, 60}, kInfoColour), 100 * 60);
  // All but 6000 of the 76800 pixels must stay magenta, so the picture may not be stretched and
  // the log path may not be drawn beside it.
  EXPECT_EQ(countPixels(fixture.screen(), kWholeScreen, kMagenta), 240 * 320 - 100 * 60);
}

TEST_F(PageRenderingTest, WideValueIsCentredAndClippedToItsRectangle) {
  ViewerDialog& dialog = fixture.open();
  // The other texts are empty, so any pixel outside the latitude's rectangle that is not page
  // colour must be ink that escaped the clipping.
  show({u"-179.999999999999999999999999999999", u"", u"", u"", 3, Showing::Values});
  dialog.paintPage();
  const platform::TextRect& r = kLatitudeRect;
  const int inside = countPixels(fixture.screen(), r, kMainColour);
  const int outside = countPixels(fixture.screen(), kWholeScreen, kMainColour) - inside;
  const int rectArea = (r.right - r.left) * (r.bottom - r.top);
  EXPECT_EQ(outside, 240 * 320 - rectArea);
  // Ink reaches both edges: the text was wider than the box and centred.
  EXPECT_GT(countPixels(fixture.screen(), {r.left, r.top, r.left + 6, r.bottom}, kRed), 0);
  EXPECT_GT(countPixels(fixture.screen(), {r.right - 6, r.top, r.right, r.bottom}, kRed), 0);
}

TEST_F(PageRenderingTest, ChangedPictureShowsOnTheNextPaint) {
  namespace fs = std::filesystem;
  // The pictures are dated an hour back because one written just now is read on every paint
  // anyway, and a change would then show without being detected.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Change {
    const char* name;
    std::function<void(const fs::path& info, const fs::path& folder)> apply;
  };
  // Each row leaves less to notice. The first gives the file a new time, the second just a
  // different old time, two hours back instead of one. The third keeps both size and time, so the
  // one thing left to tell the files apart is that it is another file.
  const Change changes[] = {
      {"rewritten at once",
       [](const fs::path& info, const fs::path&) { writeSolidBmp(info, 240, 320, kMagenta); }},
      {"rewritten, same size, another old time",
       [old](const fs::path& info, const fs::path&) {
         writeSolidBmp(info, 240, 320, kMagenta);
         fs::last_write_time(info, old - std::chrono::hours(1));
       }},
      {"replaced, same size and time",
       [old](const fs::path& info, const fs::path& folder) {
         writeSolidBmp(folder / "new.bmp", 240, 320, kMagenta);
         // The time has to be set before the rename, which moves the file as it is; the picture
         // then appears under its final name with the old time already in place.
         fs::last_write_time(folder / "new.bmp", old);
         fs::rename(folder / "new.bmp", info);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    ViewerFixture local;
    local.backDatePages(old);
    ViewerDialog& dialog = local.open();
    dialog.currentPage = Info;
    dialog.paintPage();
    // Stops here if the old picture never showed, since the check after the change would then
    // prove nothing.
    ASSERT_EQ(local.shownPage(), kInfoColour);
    change.apply(local.folder.path() / "Info.bmp", local.folder.path());
    dialog.paintPage();
    EXPECT_EQ(local.shownPage(), kMagenta);
  }
}

TEST_F(PageRenderingTest, UnchangedPictureIsNotDecodedAgainNorItsTextsDrawnAgain) {
  // Without this the pictures would count as just written and be decoded on every paint, and the
  // counts below could not stay still.
  fixture.backDatePages();
  ViewerDialog& dialog = fixture.open();
  show({u"45.000000", u"-33.868800", u"COM5:", u"4800", 1, Showing::Values});
  dialog.paintPage();
  const int decodes = fixture.counting.decodes();
  const int texts = fixture.counting.textsDrawn();

  // A paint that would show what is shown leaves the screen alone...
  fixture.clearScreen(kMagenta);
  dialog.paintPage();
  EXPECT_EQ(fixture.shownPage(), kMagenta);
  // ...until the paint message says the window lost its picture.
  const platform::MessageMap map = dialog.messageMap();
  // Erasing comes first, as in a real repaint. The paint that follows must bring the page back
  // although no value changed, and the counts show it does so without decoding or drawing text
  // again.
  map.eraseBackground(fixture.screen());
  map.paint();
  EXPECT_EQ(fixture.counting.decodes(), decodes);
  EXPECT_EQ(fixture.counting.textsDrawn(), texts);
  expectScreenEquals(*expectedPage(
      kMainColour, {{kLongitudeRect, u"-33.868800"}, {kLatitudeRect, u"45.000000"}}, kGreen));

  // A new value is drawn alone; a new colour draws every text again.
  show({u"45.000001", u"-33.868800", u"COM5:", u"4800", 1, Showing::Values});
  dialog.paintPage();
  // Of the two texts just the latitude changed, from 45.000000 to 45.000001, so one more text is
  // drawn.
  EXPECT_EQ(fixture.counting.textsDrawn(), texts + 1);
  expectScreenEquals(*expectedPage(
      kMainColour, {{kLongitudeRect, u"-33.868800"}, {kLatitudeRect, u"45.000001"}}, kGreen));
  show({u"45.000001", u"-33.868800", u"COM5:", u"4800", 2, Showing::Values});
  dialog.paintPage();
  EXPECT_EQ(fixture.counting.decodes(), decodes);
  // Status 2 turns the ink red, so both texts are drawn again: 1 for the new latitude before, plus
  // 2 now, makes 3.
  EXPECT_EQ(fixture.counting.textsDrawn(), texts + 3);
  expectScreenEquals(*expectedPage(
      kMainColour, {{kLongitudeRect, u"-33.868800"}, {kLatitudeRect, u"45.000001"}}, kRed));
}

TEST_F(PageRenderingTest, PictureWrittenJustNowIsReadOnEveryPaint) {
  // Another change within the same tick of the file clock would keep its identity.
  ViewerDialog& dialog = fixture.open();
  dialog.currentPage = Info;
  dialog.paintPage();
  // The count is taken after the first paint, so the second has to add exactly one decode although
  // the file did not change in between.
  const int decodes = fixture.counting.decodes();
  dialog.paintPage();
  EXPECT_EQ(fixture.counting.decodes(), decodes + 1);
}

TEST_F(PageRenderingTest, MissingOrUnreadablePictureGivesPlainPageAndOneMessage) {
  struct Case {
    const char* name;
    bool garbage;
  };
  for (const Case& c : {Case{"missing", false}, Case{"not a bitmap", true}}) {
    SCOPED_TRACE(c.name);
    ViewerFixture local;
    const auto main = local.folder.path() / "MainPage.bmp";
    // Removed in both cases; the second then writes a file of the same name that starts like a
    // bitmap but holds no picture.
    std::filesystem::remove(main);
    if (c.garbage) std::ofstream(main) << "BM this is not a picture";
    ViewerDialog& dialog = local.open();
    local.clearScreen(kMagenta);

    ::testing::internal::CaptureStderr();
    dialog.paintPage();
    dialog.paintPage();
    const std::string said = ::testing::internal::GetCapturedStderr();

    // The plain page has to cover the whole screen; any magenta left would mean that the old
    // contents show through.
    EXPECT_EQ(countPixels(local.screen(), kWholeScreen, kMagenta), 0);
    EXPECT_EQ(local.screen().pixel(0, 0), kPlainPageColour);
    EXPECT_EQ(local.screen().pixel(239, 319), kPlainPageColour);
    EXPECT_GT(countPixels(local.screen(), kLatitudeRect, kRed), 50);
    EXPECT_GT(countPixels(local.screen(), kLongitudeRect, kRed), 50);
    // The message names the file by its path. Searching again from one character further on must
    // find nothing, which proves that the second paint stayed silent.
    const auto first = said.find(main.string());
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(main.string(), first + 1), std::string::npos) << said;
  }
}

// 2026-01-05 09:07:03 UTC.
constexpr std::int64_t kSomeTime = 1767604023000;

// The totals agree with the systems: 5 + 4 = 9 used and 8 + 6 = 14 visible. The decimals are
// chosen to show rounding, and one dilution figure is left unset so that a dash appears.
GnssEpoch fixEpoch() {
  GnssEpoch epoch;
  epoch.time = kSomeTime;
  epoch.fix = true;
  epoch.mode = nmea::FixMode::ThreeD;
  epoch.quality = nmea::Quality::Differential;
  epoch.used = 9;
  epoch.visible = 14;
  epoch.usedBySystem[static_cast<std::size_t>(GnssSystem::Gps)] = 5;
  epoch.visibleBySystem[static_cast<std::size_t>(GnssSystem::Gps)] = 8;
  epoch.usedBySystem[static_cast<std::size_t>(GnssSystem::Galileo)] = 4;
  epoch.visibleBySystem[static_cast<std::size_t>(GnssSystem::Galileo)] = 6;
  epoch.hdop = 1.24;
  epoch.pdop = 2.0;
  epoch.altitude = 123.44;
  epoch.speed = 10.0;
  epoch.course = 270.5;
  return epoch;
}

TEST_F(PageRenderingTest, FixPageShowsTheEpochsValuesInTheStatusColour) {
  DisplayState state{u"45.000000", u"1.000000",     u"COM5:",
                     u"4800",      kShownReceiving, Showing::Values};
  showEpoch(fixEpoch(), state);
  // Speed is held in metres per second, so 10.0 becomes 36.0 km/h, and 1.24 and 123.44 are cut to
  // one decimal. Systems that have satellites fill the system cells from the front, and the four
  // cells left over stay empty.
  const std::array<std::u16string, kFixRows> expected{u"2026-01-05", u"09:07:03 UTC",
                                                      u"3D DGPS",    u"9 / 14",
                                                      u"GPS 5/8",    u"GAL 4/6",
                                                      u"",           u"",
                                                      u"",           u"",
                                                      u"1.2 2.0 -",  u"123.4 m",
                                                      u"36.0 km/h",  u"270.5\u00b0"};
  EXPECT_EQ(state.fixTexts, expected);

  ViewerDialog& dialog = fixture.open();
  // Just the status changes between the rounds; the texts made by showEpoch() stay, so a stalled
  // link shows the last values in red.
  for (const auto& [status, ink] : {std::pair{kShownReceiving, kGreen}, {kShownStalled, kRed}}) {
    state.shownStatus = status;
    show(state);
    dialog.currentPage = Fix;
    dialog.paintPage();
    auto page = fixture.framework.drawing().createBitmap(240, 320, kFixColour);
    for (int row = 0; row < kFixRows; ++row) {
      fixture.framework.drawing().drawText(*page, fixRect(row), expected[row], ink, kValueFont);
    }
    expectScreenEquals(*page);
    EXPECT_GT(countPixels(fixture.screen(), fixRect(kFixTime), ink), 30);
  }
}

TEST_F(PageRenderingTest, FixPageWithoutAnEpochOrAConnection) {
  DisplayState state{u"0", u"0", u"", u"0", kShownNoPosition, Showing::Values};
  showEpoch(GnssEpoch{}, state);
  // An empty epoch gives a dash for a missing value, but a blank for the systems, where there is
  // nothing to list.
  EXPECT_EQ(state.fixTexts[kFixDate], u"-");
  EXPECT_EQ(state.fixTexts[kFixMode], u"No fix");
  EXPECT_EQ(state.fixTexts[kFixSpeed], u"-");
  EXPECT_EQ(state.fixTexts[kFixSystems], u"");

  // Set after showEpoch(), so the state still holds its dashes and "No fix". The page must drop
  // them all and show one red text in the mode's cell.
  state.showing = Showing::NotConnected;
  ViewerDialog& dialog = fixture.open();
  show(state);
  dialog.currentPage = Fix;
  dialog.paintPage();
  auto page = fixture.framework.drawing().createBitmap(240, 320, kFixColour);
  fixture.framework.drawing().drawText(*page, fixRect(kFixMode), u"not connected", kRed,
                                       kValueFont);
  expectScreenEquals(*page);
}

TEST(SkyPointTest, ElevationAndAzimuthPlaceTheMarkNorthUp) {
  struct Case {
    double elevation;
    double azimuth;
    SkyPoint at;
  };
  const int c = kSkyCentreX;
  const int m = kSkyCentreY;
  const int r = kSkyRadius;
  // The distance from the centre falls evenly as the elevation rises: (90 - 30) / 90 gives two
  // thirds of the radius, (90 - 60) / 90 one third. At 90 degrees the azimuth no longer matters.
  // Azimuth 0 points up, which means a smaller y, and 90 points right.
  const Case cases[] = {
      {90, 0, {c, m}},
      {90, 200, {c, m}},
      {0, 0, {c, m - r}},
      {0, 90, {c + r, m}},
      {0, 180, {c, m + r}},
      {0, 270, {c - r, m}},
      {30, 0, {c, m - r * 2 / 3}},
      {60, 90, {c + r / 3, m}},
      {45, 45, {c + 30, m - 30}},
      {-5, 90, {c + r, m}},  // below the horizon: on it
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.elevation << "/" << k.azimuth);
    EXPECT_EQ(skyPoint(k.elevation, k.azimuth), k.at);
  }
}

TEST_F(PageRenderingTest, SkyPageDrawsEachSatelliteWhereItStandsFilledWhenUsed) {
  GnssEpoch epoch;
  // Takes the next free slot and raises the count. An omitted elevation, azimuth or ratio is not
  // written, so the satellite keeps its default, which stands for unknown.
  const auto add = [&epoch](GnssSystem system, int id, std::optional<int> elevation,
                            std::optional<int> azimuth, std::optional<int> snr, bool used) {
    Satellite& satellite = epoch.satellites[epoch.satelliteCount++];
    satellite.system = system;
    satellite.id = static_cast<std::uint16_t>(id);
    if (elevation) satellite.elevation = static_cast<std::int16_t>(*elevation);
    if (azimuth) satellite.azimuth = static_cast<std::int16_t>(*azimuth);
    if (snr) satellite.snr = static_cast<std::int16_t>(*snr);
    satellite.used = used;
  };
  add(GnssSystem::Gps, 27, 90, 0, 44, true);                 // overhead
  add(GnssSystem::Galileo, 11, 0, 90, std::nullopt, false);  // east, on the horizon
  add(GnssSystem::BeiDou, 27, std::nullopt, 120, 30, true);  // nowhere to put it
  DisplayState state{u"1.0", u"2.0", u"COM5:", u"4800", kShownReceiving, Showing::Values};
  showEpoch(epoch, state);
  ViewerDialog& dialog = fixture.open();
  show(state);
  dialog.currentPage = Sky;
  dialog.paintPage();

  const auto colour = [](GnssSystem system) {
    return kSystemColours[static_cast<std::size_t>(system)];
  };
  const platform::Bitmap& screen = fixture.screen();
  const platform::Colour gps = colour(GnssSystem::Gps);
  const platform::Colour galileo = colour(GnssSystem::Galileo);
  const int east = kSkyCentreX + kSkyRadius;
  // The used one overhead, a filled disc in the centre.
  EXPECT_EQ(screen.pixel(kSkyCentreX, kSkyCentreY), gps);
  EXPECT_EQ(screen.pixel(kSkyCentreX - 2, kSkyCentreY - 2), gps);
  EXPECT_EQ(screen.pixel(kSkyCentreX + kSkyMarkRadius, kSkyCentreY), gps);
  // The unused one on the east ring: an outline, the page inside it.
  EXPECT_EQ(screen.pixel(east - kSkyMarkRadius, kSkyCentreY), galileo);
  EXPECT_EQ(screen.pixel(east, kSkyCentreY - kSkyMarkRadius), galileo);
  // The middle of this mark lies on the horizon ring, so the probe goes 1 pixel left and 3 up,
  // where just the bare page can show through the outline.
  EXPECT_EQ(screen.pixel(east - 1, kSkyCentreY - 3), kSkyColour);
  // The box holds 20 * 14 = 280 pixels; fewer than 270 of them in page colour means that more than
  // 10 carry the number.
  const platform::TextRect number{east + 6, kSkyCentreY - 6, east + 26, kSkyCentreY + 8};
  EXPECT_LT(countPixels(screen, number, kSkyColour), 20 * 14 - 10) << "its number beside it";
  // The rings at 0, 30 and 60 degrees cross the line to the north.
  for (int elevation : {0, 30, 60}) {
    // Elevation 0 gives the full radius, 30 gives 60/90 of it and 60 gives 30/90, the same scale
    // as skyPoint() uses for the marks.
    EXPECT_EQ(screen.pixel(kSkyCentreX + 1, kSkyCentreY - kSkyRadius * (90 - elevation) / 90),
              kSkyRingColour)
        << elevation;
  }
  // Bars in the satellites' order: GPS's, none for Galileo's unknown ratio, BeiDou's lower.
  const int gpsBar =
      countPixels(screen, {kSnrArea.left, kSnrArea.top, kSnrArea.left + 14, kSnrArea.bottom}, gps);
  const int beidouBar =
      countPixels(screen, {kSnrArea.left + 28, kSnrArea.top, kSnrArea.left + 42, kSnrArea.bottom},
                  colour(GnssSystem::BeiDou));
  EXPECT_EQ(gpsBar, 12 * ((kSnrArea.bottom - kSnrArea.top) * 44 / kSnrFull));
  EXPECT_EQ(beidouBar, 12 * ((kSnrArea.bottom - kSnrArea.top) * 30 / kSnrFull));
  // An unknown ratio keeps its column but leaves it bare, which is why BeiDou's bar is looked for
  // from 28 and not from 14.
  EXPECT_EQ(
      countPixels(screen, {kSnrArea.left + 14, kSnrArea.top, kSnrArea.left + 28, kSnrArea.bottom},
                  kSkyColour),
      14 * (kSnrArea.bottom - kSnrArea.top));
  // BeiDou 27 has a bar but no mark: no BeiDou colour above the bars.
  EXPECT_EQ(countPixels(screen, {0, 0, 240, kSnrArea.top}, colour(GnssSystem::BeiDou)), 0);
}

TEST_F(PageRenderingTest, ASkyThatMovesRedrawsThePageAndAStillOneNothing) {
  GnssEpoch epoch;
  Satellite& satellite = epoch.satellites[epoch.satelliteCount++];
  satellite.system = GnssSystem::Gps;
  satellite.id = 3;
  satellite.elevation = 45;
  satellite.azimuth = 0;
  DisplayState state{u"1.0", u"2.0", u"COM5:", u"4800", kShownReceiving, Showing::Values};
  showEpoch(epoch, state);
  ViewerDialog& dialog = fixture.open();
  show(state);
  dialog.currentPage = Sky;
  dialog.paintPage();
  // The two places lie equally far from the centre, one north and one south of it, so the old and
  // new marks cannot overlap.
  const SkyPoint before = skyPoint(45, 0);
  const SkyPoint after = skyPoint(45, 180);
  const platform::Colour gps = kSystemColours[static_cast<std::size_t>(GnssSystem::Gps)];
  EXPECT_EQ(fixture.screen().pixel(before.x - kSkyMarkRadius, before.y), gps);

  // The reference still points into the epoch, so this moves the satellite there; showEpoch() and
  // show() then carry it through the state to the dialog.
  satellite.azimuth = 180;
  showEpoch(epoch, state);
  show(state);
  dialog.paintPage();
  // The old place must be back to bare page, so drawing the new mark on top of the previous
  // picture would not be enough.
  EXPECT_EQ(fixture.screen().pixel(before.x - kSkyMarkRadius, before.y), kSkyColour);
  EXPECT_EQ(fixture.screen().pixel(after.x - kSkyMarkRadius, after.y), gps);
}

}  // namespace
}  // namespace veltrana::testing

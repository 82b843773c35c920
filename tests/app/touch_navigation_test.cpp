/*
 * Drives the viewer dialog through taps and keys and checks which page results, what was painted
 * and whether a connection was started. Two parameter tables put the dialog straight into a page
 * pair and display state, clear the screen to a colour no page uses, send one input and compare
 * the outcome. The ConnectSequenceTest cases instead run the whole path: a tap calls the fixture's
 * connectOutcome, a refresh loop on its own thread updates the display, and the fake clock holds
 * that loop asleep. They paint the page first, since an unpainted dialog ignores taps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "viewer_fixture.h"

namespace veltrana::testing {
namespace {

using enum PageState;

// Differs from the five page colours in viewer_fixture.h, so a top-left pixel that still has it
// after an input shows that no page picture was painted there.
constexpr platform::Colour kNothing{255, 0, 255};

struct Tap {
  int x;
  int y;
};

// The dialog's currentPage and previousPage, in that order: {Info, Fix} is the info page opened
// from the fix page.
struct Pages {
  PageState current;
  PageState previous;
};

// One row of the tap tables. GoogleTest builds the test's name from the name field, so it may hold
// only letters, digits and underscores and must be unique within its table.
struct TapCase {
  const char* name;
  Pages before;
  Showing showing;
  // Counts together with showing: under Showing::Values a tap on the connect area connects when
  // this is kShownStalled, but not when it is kShownReceiving or kShownNoPosition.
  std::int32_t shownStatus;
  Tap at;
  Pages after;
  bool connects;
  platform::Colour drawn;  // kNothing: the tap painted nothing
};

// Has no state of its own; both tap tables below run through the same test body.
class TouchTableTest : public ::testing::TestWithParam<TapCase> {};

// Writes the page fields directly instead of navigating there, so a row can also start from the
// passing states ToDetails and ToMain. A connection is already counted when onStylusDown returns,
// so the checks need no wait.
TEST_P(TouchTableTest, TapActsOnlyInsideItsRegionAndState) {
  const TapCase& c = GetParam();
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  dialog.currentPage = c.before.current;
  dialog.previousPage = c.before.previous;
  DisplayState state;
  state.showing = c.showing;
  state.shownStatus = c.shownStatus;
  dialog.setDisplay(state);
  // Comes last before the tap, so anything painted by opening the dialog or setting the display is
  // wiped and cannot pass for the tap's own painting.
  fixture.clearScreen(kNothing);

  dialog.onStylusDown(0, c.at.x, c.at.y);

  EXPECT_EQ(dialog.currentPage, c.after.current);
  // Leaving a page by a bottom button stores it here, except for Left on Info, which goes to
  // previousPage and keeps the field as it was: {Info, Main} becomes {Main, Main}, whereas Right
  // on Info gives {Main, Info}.
  EXPECT_EQ(dialog.previousPage, c.after.previous);
  EXPECT_EQ(fixture.connects.load(), c.connects ? 1 : 0);
  // Looks at the top-left pixel alone. A row with kNothing therefore rules out a new page picture,
  // not a change of text elsewhere on the screen.
  EXPECT_EQ(fixture.shownPage(), c.drawn);
}

// The first table pins the bottom buttons to y 291 to 320, with x 0 to 119 for the left one and
// 120 to 240 for the right, both ends inside. The connect area is x 44 to 197 by y 197 to 238,
// also inclusive: (44, 197) connects, while (43, 200) and (100, 196) do nothing.
constexpr platform::Colour M = kMainColour;
constexpr platform::Colour D = kDetailsColour;
constexpr platform::Colour I = kInfoColour;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Regions, TouchTableTest,
    ::testing::Values(
        // Bottom buttons and their edges.
        TapCase{.name = "LeftCorner", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {0, 291},
                .after = {Details, Main}, .connects = false, .drawn = D},
        TapCase{.name = "LeftRightEdge", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {119, 291},
                .after = {Details, Main}, .connects = false, .drawn = D},
        TapCase{.name = "RightLeftEdge", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {120, 291},
                .after = {Info, Main}, .connects = false, .drawn = I},
        TapCase{.name = "RightFarCorner", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {240, 320},
                .after = {Info, Main}, .connects = false, .drawn = I},
        TapCase{.name = "PastRightEdge", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {241, 300},
                .after = {Main, Initial}, .connects = false, .drawn = kNothing},
        TapCase{.name = "AboveButtons", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {60, 290},
                .after = {Main, Initial}, .connects = false, .drawn = kNothing},
        TapCase{.name = "BelowButtons", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {60, 321},
                .after = {Main, Initial}, .connects = false, .drawn = kNothing},
        TapCase{.name = "LeftOnDetails", .before = {Details, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {0, 320},
                .after = {Main, Details}, .connects = false, .drawn = M},
        TapCase{.name = "RightOnDetails", .before = {Details, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {200, 300},
                .after = {Info, Details}, .connects = false, .drawn = I},
        TapCase{.name = "LeftOnInfoFromDetails", .before = {Info, Details},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {10, 300},
                .after = {Details, Details}, .connects = false, .drawn = D},
        TapCase{.name = "LeftOnInfoFromMain", .before = {Info, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {10, 300},
                .after = {Main, Main}, .connects = false, .drawn = M},
        TapCase{.name = "RightOnInfo", .before = {Info, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {200, 300},
                .after = {Main, Info}, .connects = false, .drawn = M},
        TapCase{.name = "LeftBeforeFirstPaint", .before = {Initial, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {10, 300},
                .after = {Initial, Initial}, .connects = false, .drawn = kNothing},
        TapCase{.name = "RightOnToDetails", .before = {ToDetails, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {200, 300},
                .after = {ToDetails, Main}, .connects = false, .drawn = kNothing},
        TapCase{.name = "LeftOnToMain", .before = {ToMain, Details},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {10, 300},
                .after = {ToMain, Details}, .connects = false, .drawn = kNothing},
        // Connect area, its edges and its conditions.
        TapCase{.name = "ConnectTopLeft", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {44, 197},
                .after = {Main, Initial}, .connects = true, .drawn = kNothing},
        TapCase{.name = "ConnectBottomRight", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {197, 238},
                .after = {Main, Initial}, .connects = true, .drawn = kNothing},
        TapCase{.name = "LeftOfConnect", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {43, 200},
                .after = {Main, Initial}, .connects = false, .drawn = kNothing},
        TapCase{.name = "RightOfConnect", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {198, 200},
                .after = {Main, Initial}, .connects = false, .drawn = kNothing},
        TapCase{.name = "AboveConnect", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {100, 196},
                .after = {Main, Initial}, .connects = false, .drawn = kNothing},
        TapCase{.name = "BelowConnect", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {100, 239},
                .after = {Main, Initial}, .connects = false, .drawn = kNothing},
        TapCase{.name = "ConnectWhileReceiving", .before = {Main, Initial},
                .showing = Showing::Values, .shownStatus = kShownReceiving, .at = {100, 210},
                .after = {Main, Initial}, .connects = false, .drawn = kNothing},
        TapCase{.name = "ConnectWithoutPosition", .before = {Main, Initial},
                .showing = Showing::Values, .shownStatus = kShownNoPosition, .at = {100, 210},
                .after = {Main, Initial}, .connects = false, .drawn = kNothing},
        TapCase{.name = "ConnectWhenStalled", .before = {Main, Initial},
                .showing = Showing::Values, .shownStatus = kShownStalled, .at = {100, 210},
                .after = {Main, Initial}, .connects = true, .drawn = kNothing},
        TapCase{.name = "ConnectOnDetails", .before = {Details, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {100, 210},
                .after = {Details, Main}, .connects = false, .drawn = kNothing},
        TapCase{.name = "ConnectOnInfo", .before = {Info, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownStalled, .at = {100, 210},
                .after = {Info, Main}, .connects = false, .drawn = kNothing},
        TapCase{.name = "ConnectBeforeFirstPaint", .before = {Initial, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {100, 210},
                .after = {Initial, Initial}, .connects = false, .drawn = kNothing}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

constexpr platform::Colour F = kFixColour;
// In the next table the fix region has the corners (10, 250) and (114, 282) and the sky region
// (126, 250) and (230, 282), all of them inside. A tap at x 120 falls between the two, and y 249
// and 283 miss them.
constexpr platform::Colour S = kSkyColour;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    FixAndSky, TouchTableTest,
    ::testing::Values(
        TapCase{.name = "FixCornerOnDetails", .before = {Details, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {10, 250},
                .after = {Fix, Details}, .connects = false, .drawn = F},
        TapCase{.name = "FixFarCornerOnDetails", .before = {Details, Main},
                .showing = Showing::Values, .shownStatus = kShownReceiving, .at = {114, 282},
                .after = {Fix, Details}, .connects = false, .drawn = F},
        TapCase{.name = "SkyCornerOnDetails", .before = {Details, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {126, 250},
                .after = {Sky, Details}, .connects = false, .drawn = S},
        TapCase{.name = "SkyFarCornerOnDetails", .before = {Details, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {230, 282},
                .after = {Sky, Details}, .connects = false, .drawn = S},
        TapCase{.name = "BetweenFixAndSky", .before = {Details, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {120, 265},
                .after = {Details, Main}, .connects = false, .drawn = kNothing},
        TapCase{.name = "AboveFix", .before = {Details, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {60, 249},
                .after = {Details, Main}, .connects = false, .drawn = kNothing},
        TapCase{.name = "BelowSky", .before = {Details, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {180, 283},
                .after = {Details, Main}, .connects = false, .drawn = kNothing},
        // Where the details page has them, other pages have nothing.
        TapCase{.name = "FixPlaceOnMain", .before = {Main, Initial},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {60, 265},
                .after = {Main, Initial}, .connects = false, .drawn = kNothing},
        TapCase{.name = "SkyPlaceOnInfo", .before = {Info, Details},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {180, 265},
                .after = {Info, Details}, .connects = false, .drawn = kNothing},
        TapCase{.name = "FixPlaceOnToDetails", .before = {ToDetails, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {60, 265},
                .after = {ToDetails, Main}, .connects = false, .drawn = kNothing},
        TapCase{.name = "SkyPlaceOnFix", .before = {Fix, Details},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {180, 265},
                .after = {Fix, Details}, .connects = false, .drawn = kNothing},
        TapCase{.name = "ConnectPlaceOnSky", .before = {Sky, Details},
                .showing = Showing::NotConnected, .shownStatus = kShownStalled, .at = {100, 210},
                .after = {Sky, Details}, .connects = false, .drawn = kNothing},
        // Back and Info from them; Info's back returns to the one that opened it.
        TapCase{.name = "BackFromFix", .before = {Fix, Details},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {10, 300},
                .after = {Details, Fix}, .connects = false, .drawn = D},
        TapCase{.name = "BackFromSky", .before = {Sky, Details},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {119, 320},
                .after = {Details, Sky}, .connects = false, .drawn = D},
        TapCase{.name = "InfoFromFix", .before = {Fix, Details},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {120, 291},
                .after = {Info, Fix}, .connects = false, .drawn = I},
        TapCase{.name = "InfoFromSky", .before = {Sky, Main},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {240, 320},
                .after = {Info, Sky}, .connects = false, .drawn = I},
        TapCase{.name = "LeftOnInfoFromFix", .before = {Info, Fix},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {10, 300},
                .after = {Fix, Fix}, .connects = false, .drawn = F},
        TapCase{.name = "LeftOnInfoFromSky", .before = {Info, Sky},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {10, 300},
                .after = {Sky, Sky}, .connects = false, .drawn = S},
        TapCase{.name = "RightOnInfoFromSky", .before = {Info, Sky},
                .showing = Showing::NotConnected, .shownStatus = kShownNothingYet, .at = {200, 300},
                .after = {Main, Info}, .connects = false, .drawn = M}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct KeyCase {
  // Rows fill these fields by position, unlike the named ones of TapCase, so a field added
  // anywhere but at the end would shift their values.
  const char* name;
  Pages before;
  char32_t key;
  Pages after;
  platform::Colour drawn;
  // Suits the rows about paging. The test body pairs it with kShownReceiving, under which the
  // connect area rests, so a row that expects a connection has to set Showing::NotConnected
  // itself.
  Showing showing = Showing::Values;
  bool connects = false;
};

class KeyTableTest : public ::testing::TestWithParam<KeyCase> {};

// Works like the tap test, but with the status fixed at kShownReceiving. The main page still
// connects under that status when showing is NotConnected, so the live status does not hold it
// back there.
TEST_P(KeyTableTest, KeysActAsTheButtonsTheConnectAreaAndThePageLetters) {
  const KeyCase& c = GetParam();
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  dialog.currentPage = c.before.current;
  dialog.previousPage = c.before.previous;
  DisplayState state;
  state.showing = c.showing;
  state.shownStatus = kShownReceiving;
  dialog.setDisplay(state);
  fixture.clearScreen(kNothing);

  // Enters through the dialog's message map rather than a handler, so the binding of keys to
  // actions is tested too.
  dialog.messageMap().keyDown(c.key);

  EXPECT_EQ(dialog.currentPage, c.after.current);
  EXPECT_EQ(dialog.previousPage, c.after.previous);
  EXPECT_EQ(fixture.shownPage(), c.drawn);
  EXPECT_EQ(fixture.connects.load(), c.connects ? 1 : 0);
}

// The f and s keys also work where no tap region leads to their pages: s on the fix page gives
// {Sky, Fix}. The letter of the page already shown changes and paints nothing.
constexpr char32_t kLeft = platform::kKeyLeft;
constexpr char32_t kRight = platform::kKeyRight;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTableTest,
    ::testing::Values(
        KeyCase{"FixFromMain", {Main, Initial}, U'f', {Fix, Main}, F},
        KeyCase{"SkyFromDetails", {Details, Main}, U's', {Sky, Details}, S},
        KeyCase{"SkyFromFix", {Fix, Details}, U's', {Sky, Fix}, S},
        KeyCase{"FixFromInfo", {Info, Main}, U'f', {Fix, Info}, F},
        KeyCase{"FixOnFix", {Fix, Details}, U'f', {Fix, Details}, kNothing},
        KeyCase{"BeforeFirstPaint", {Initial, Initial}, U'f', {Initial, Initial}, kNothing},
        KeyCase{"DuringTheWayToDetails", {ToDetails, Main}, U's', {ToDetails, Main}, kNothing},
        KeyCase{"OtherLetter", {Main, Initial}, U'x', {Main, Initial}, kNothing},
        // Left and Right are the bottom buttons, on every page.
        KeyCase{"LeftOnMain", {Main, Initial}, kLeft, {Details, Main}, D},
        KeyCase{"LeftOnDetails", {Details, Main}, kLeft, {Main, Details}, M},
        KeyCase{"LeftOnInfo", {Info, Details}, kLeft, {Details, Details}, D},
        KeyCase{"LeftOnSky", {Sky, Details}, kLeft, {Details, Sky}, D},
        KeyCase{"RightOnMain", {Main, Initial}, kRight, {Info, Main}, I},
        KeyCase{"RightOnInfo", {Info, Details}, kRight, {Main, Info}, M},
        KeyCase{"LeftBeforeFirstPaint", {Initial, Initial}, kLeft, {Initial, Initial}, kNothing},
        // Space and C connect where a tap on the connect area would.
        KeyCase{"SpaceNotConnected", {Main, Initial}, U' ', {Main, Initial}, kNothing, Showing::NotConnected, true},
        KeyCase{"CNotConnected", {Main, Initial}, U'c', {Main, Initial}, kNothing, Showing::NotConnected, true},
        KeyCase{"SpaceWhileReceiving", {Main, Initial}, U' ', {Main, Initial}, kNothing, Showing::Values, false},
        KeyCase{"COnDetails", {Details, Main}, U'c', {Details, Main}, kNothing, Showing::NotConnected, false},
        KeyCase{"SpaceOnInfo", {Info, Main}, U' ', {Info, Main}, kNothing, Showing::NotConnected, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Waits until the refresh loop has made its first pass and gone to sleep.
bool waitForSleeps(const platform::FakeClock& clock, std::size_t count) {
  // Gives up after 500 pauses of 10 ms, about five seconds, so a loop that does not reach its
  // sleep fails the test instead of hanging it.
  for (int i = 0; i < 500 && clock.count() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asks the clock again rather than reporting how the loop ended, so a count reached during the
  // last pause still succeeds.
  return clock.count() >= count;
}

// Follows one connection from the tap to the painted values. What has to hold while connecting is
// checked inside connectOutcome, the rest once the refresh loop has finished a pass.
TEST(ConnectSequenceTest, LogsToTheRunsFileThenConnectsThenRefreshes) {
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  dialog.paintPage();
  std::u16string logPathDuringConnect;
  // Runs in place of the real connection procedure. The log path is copied out here because what
  // matters is its value at this moment, before any refresh.
  fixture.connectOutcome = [&](ReceiverContext& context) {
    logPathDuringConnect = context.logPath();
    // Already 1 on entry: the dialog switches logging on before it connects, not after.
    EXPECT_EQ(context.loggingEnabled.load(), 1);
    context.setPortName(u"COM5:");
    context.baudRate = 4800;
    context.storePosition(45.0, -33.8688);
    // Together with the stored position this is what the refresh turns into Showing::Values and
    // kShownReceiving below.
    context.linkStatus = kLinkReceiving;
  };

  // The point (120, 217) lies inside the connect area. Without the paint above, the dialog would
  // still be on the Initial page, where the same tap does nothing.
  dialog.onStylusDown(0, 120, 217);
  // The loop sleeps after its pass, so one sleep means the first pass is over. A failure ends the
  // test here, since the checks below would read a display that was not refreshed.
  ASSERT_TRUE(waitForSleeps(fixture.clock, 1));
  // Runs by hand the work posted to the framework. It has to follow the wait, or the pass might
  // not have posted its update yet.
  fixture.framework.runPosted();

  EXPECT_EQ(logPathDuringConnect, dialog.logFilePath.u16string());
  // The fake clock records the length asked for, so the refresh period is checked without waiting
  // it out.
  EXPECT_EQ(fixture.clock.durations().front(), std::chrono::milliseconds(300));
  const DisplayState shown = dialog.display();
  EXPECT_EQ(shown.showing, Showing::Values);
  EXPECT_EQ(shown.shownStatus, kShownReceiving);
  // A live link is written in green. Asking for more than 50 such pixels shows that text was drawn
  // without fixing the exact glyphs.
  EXPECT_GT(countPixels(fixture.screen(), kLatitudeRect, {0, 255, 0}), 50);
  // Values shown on a live link: the connect area rests.
  dialog.onStylusDown(0, 120, 217);
  // The counter runs over the fixture's whole life, so 1 is still the first tap's connection.
  EXPECT_EQ(fixture.connects.load(), 1);
}

// A first tap whose connection leaves a stalled link, with the refresh loop
// asleep after its first pass.
void connectToAStalledLink(ViewerFixture& fixture, ViewerDialog& dialog) {
  dialog.paintPage();
  // Captures nothing, so it can stay installed after this function returns; a later tap uses it
  // again unless the test replaces it.
  fixture.connectOutcome = [](ReceiverContext& context) {
    context.setPortName(u"COM5:");
    context.storePosition(45.0, 1.0);
    context.linkStatus = kLinkStalled;
  };
  dialog.onStylusDown(0, 120, 217);
  // A failed ASSERT leaves just this function, which is why callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_TRUE(waitForSleeps(fixture.clock, 1));
  fixture.framework.runPosted();
  // Stalled keeps the connect area active while values are shown; under kShownReceiving the
  // callers' second tap would do nothing.
  ASSERT_EQ(dialog.display().shownStatus, kShownStalled);
}

// The first loop is held asleep when the second tap comes, so the new connection has to end a
// sleeping loop before its own takes over.
TEST(ConnectSequenceTest, SecondTapReplacesTheRunningRefreshLoop) {
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  ASSERT_NO_FATAL_FAILURE(connectToAStalledLink(fixture, dialog));

  dialog.onStylusDown(0, 120, 217);
  // The count includes the first loop's sleep from connectToAStalledLink, so this waits for one
  // more.
  ASSERT_TRUE(waitForSleeps(fixture.clock, 2));
  EXPECT_EQ(fixture.connects.load(), 2);
  dialog.shutdown();  // returns only when no loop is left
}

// The loop of the earlier connection runs on through the search, sees the
// reset and shows "GPS not connected" while the search still goes on.
TEST(ConnectSequenceTest, PageDuringAReconnectSearchSaysNotConnected) {
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  ASSERT_NO_FATAL_FAILURE(connectToAStalledLink(fixture, dialog));

  // Copies of the screen taken on the user-interface thread while searching.
  std::atomic<bool> searching{false};
  // Set after snapshot is filled and checked before snapshot is used, so it hands the picture over
  // between the threads.
  std::atomic<bool> shownDuringSearch{false};
  std::unique_ptr<platform::Bitmap> snapshot;
  dialog.setRefreshObserver([&](const RefreshReport& report) {
    // Lets through just the reports made during the search that already show the reset. A pass
    // with the old values would otherwise be taken for the result.
    if (!searching || report.display.showing != Showing::NotConnected) return;
    // Copied into a bitmap of its own, because the live screen is painted again later for the
    // comparison.
    snapshot = fixture.framework.drawing().createBitmap(240, 320, kBlack);
    fixture.framework.drawing().blockCopy(fixture.screen(), *snapshot, 240, 320);
    shownDuringSearch = true;
  });
  // Replaces the outcome left by the helper. It blocks until the observer has its picture, so
  // refresh reports must come through on another thread while it waits.
  fixture.connectOutcome = [&](ReceiverContext& context) {
    // Empties the context so that the next pass has no values to show. The flag is raised
    // afterwards, so reports from before the reset are ignored.
    context.reset();
    searching = true;
    fixture.clock.endSleeps();  // the loop's next pass is due
    // Bounded to about five seconds; if no picture comes, the tap returns and the ASSERT below
    // reports it.
    for (int i = 0; i < 500 && !shownDuringSearch; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // From here on the observer turns reports away, so a pass after the search does not start
    // another picture.
    searching = false;
    context.setPortName(u"COM6:");
  };
  dialog.onStylusDown(0, 120, 217);

  // Has to end the test on failure, as snapshot is still null when no report was accepted.
  ASSERT_TRUE(shownDuringSearch) << "the page kept the old values through the search";
  // The same page as a plain paint of "GPS not connected" in the stalled red.
  DisplayState expected = dialog.display();
  // Starts from the current display and changes two fields, so the reference page keeps everything
  // else as the dialog has it.
  expected.showing = Showing::NotConnected;
  expected.shownStatus = kShownStalled;
  dialog.setDisplay(expected);
  dialog.paintPage();
  // Two empty rectangles would also match each other, so red text must be found before the
  // comparison means anything.
  EXPECT_GT(countPixels(*snapshot, kLatitudeRect, {255, 0, 0}), 50);
  // Compares the two position texts pixel by pixel, right and bottom edges excluded. Differences
  // elsewhere on the page do not fail the test.
  for (const platform::TextRect& rect : {kLatitudeRect, kLongitudeRect}) {
    for (int y = rect.top; y < rect.bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) {
        ASSERT_EQ(snapshot->pixel(x, y), fixture.screen().pixel(x, y)) << x << "," << y;
      }
    }
  }
  // The observer refers to snapshot and the flags, which are destroyed before the fixture, so the
  // loop has to end while they still exist.
  dialog.shutdown();
}

TEST(ConnectSequenceTest, ClosingDuringTheSearchCutsItShortAndStartsNoRefresh) {
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  dialog.paintPage();
  std::atomic<bool> searching{false};
  fixture.connectOutcome = [&](ReceiverContext& context) {
    // Tells closer that the search has begun, so the close cannot come before there is a search to
    // cut short.
    searching = true;
    // A search that only the cancel ends.
    while (!context.searchCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  // The tap keeps the test's own thread busy for as long as the search lasts, so the close has to
  // come from a second thread.
  std::thread closer([&] {
    while (!searching) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Closing the dialog is what raises the cancel flag that the search polls.
    fixture.framework.endModal(platform::kDialogCancel);
  });

  dialog.onStylusDown(0, 120, 217);  // returns once the close ended the search
  // Destroying a std::thread that was not joined terminates the program, so this must come before
  // the test ends.
  closer.join();

  // The flag stays raised after the search has ended, so it can still be read here.
  EXPECT_TRUE(dialog.receiver.searchCancelled());
  EXPECT_EQ(fixture.clock.count(), 0u) << "no refresh loop after a cancelled search";
}

}  // namespace
}  // namespace veltrana::testing

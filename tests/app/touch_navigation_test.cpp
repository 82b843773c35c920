#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "viewer_fixture.h"

namespace veltrana::testing {
namespace {

constexpr platform::Colour kNothing{255, 0, 255};

struct TapCase {
  const char* name;
  std::int32_t page;
  std::int32_t previous;
  std::int32_t notConnected;
  std::int32_t shownStatus;
  int x;
  int y;
  std::int32_t pageAfter;
  std::int32_t previousAfter;
  bool connects;
  platform::Colour drawn;  // kNothing: the tap painted nothing
};

class TouchTableTest : public ::testing::TestWithParam<TapCase> {};

TEST_P(TouchTableTest, TapActsOnlyInsideItsRegionAndState) {
  const TapCase& c = GetParam();
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  dialog.currentPage = c.page;
  dialog.previousPage = c.previous;
  DisplayState state;
  state.notConnected = c.notConnected;
  state.shownStatus = c.shownStatus;
  dialog.setDisplay(state);
  fixture.clearScreen(kNothing);

  dialog.onStylusDown(0, c.x, c.y);

  EXPECT_EQ(dialog.currentPage, c.pageAfter);
  EXPECT_EQ(dialog.previousPage, c.previousAfter);
  EXPECT_EQ(fixture.connects.load(), c.connects ? 1 : 0);
  EXPECT_EQ(fixture.shownPage(), c.drawn);
}

constexpr platform::Colour M = kMainColour;
constexpr platform::Colour D = kDetailsColour;
constexpr platform::Colour I = kInfoColour;

INSTANTIATE_TEST_SUITE_P(
    Regions, TouchTableTest,
    ::testing::Values(
        // Bottom buttons and their edges.
        TapCase{"LeftCorner", Main, Initial, 1, 0, 0, 291, Details, Main, false, D},
        TapCase{"LeftRightEdge", Main, Initial, 1, 0, 119, 291, Details, Main, false, D},
        TapCase{"RightLeftEdge", Main, Initial, 1, 0, 120, 291, Info, Main, false, I},
        TapCase{"RightFarCorner", Main, Initial, 1, 0, 240, 320, Info, Main, false, I},
        TapCase{"PastRightEdge", Main, Initial, 1, 0, 241, 300, Main, Initial, false, kNothing},
        TapCase{"AboveButtons", Main, Initial, 1, 0, 60, 290, Main, Initial, false, kNothing},
        TapCase{"BelowButtons", Main, Initial, 1, 0, 60, 321, Main, Initial, false, kNothing},
        TapCase{"LeftOnDetails", Details, Main, 1, 0, 0, 320, Main, Details, false, M},
        TapCase{"RightOnDetails", Details, Main, 1, 0, 200, 300, Info, Details, false, I},
        TapCase{"LeftOnInfoFromDetails", Info, Details, 1, 0, 10, 300, Details, Details, false, D},
        TapCase{"LeftOnInfoFromMain", Info, Main, 1, 0, 10, 300, Main, Main, false, M},
        TapCase{"RightOnInfo", Info, Main, 1, 0, 200, 300, Main, Info, false, M},
        TapCase{"LeftBeforeFirstPaint", Initial, Initial, 1, 0, 10, 300, Initial, Initial, false,
                kNothing},
        TapCase{"RightOnToDetails", ToDetails, Main, 1, 0, 200, 300, ToDetails, Main, false,
                kNothing},
        TapCase{"LeftOnToMain", ToMain, Details, 1, 0, 10, 300, ToMain, Details, false, kNothing},
        // Connect area, its edges and its conditions.
        TapCase{"ConnectTopLeft", Main, Initial, 1, 0, 44, 197, Main, Initial, true, kNothing},
        TapCase{"ConnectBottomRight", Main, Initial, 1, 0, 197, 238, Main, Initial, true, kNothing},
        TapCase{"LeftOfConnect", Main, Initial, 1, 0, 43, 200, Main, Initial, false, kNothing},
        TapCase{"RightOfConnect", Main, Initial, 1, 0, 198, 200, Main, Initial, false, kNothing},
        TapCase{"AboveConnect", Main, Initial, 1, 0, 100, 196, Main, Initial, false, kNothing},
        TapCase{"BelowConnect", Main, Initial, 1, 0, 100, 239, Main, Initial, false, kNothing},
        TapCase{"ConnectWhileReceiving", Main, Initial, 0, 1, 100, 210, Main, Initial, false,
                kNothing},
        TapCase{"ConnectWithoutPosition", Main, Initial, 0, 3, 100, 210, Main, Initial, false,
                kNothing},
        TapCase{"ConnectWhenStalled", Main, Initial, 0, 2, 100, 210, Main, Initial, true, kNothing},
        TapCase{"ConnectOnDetails", Details, Main, 1, 0, 100, 210, Details, Main, false, kNothing},
        TapCase{"ConnectOnInfo", Info, Main, 1, 2, 100, 210, Info, Main, false, kNothing},
        TapCase{"ConnectBeforeFirstPaint", Initial, Initial, 1, 0, 100, 210, Initial, Initial,
                false, kNothing}),
    [](const auto& info) { return std::string(info.param.name); });

// Waits until the refresh loop has made its first pass and gone to sleep.
bool waitForSleeps(const HoldingClock& clock, std::size_t count) {
  for (int i = 0; i < 500 && clock.sleeps().size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return clock.sleeps().size() >= count;
}

TEST(ConnectSequenceTest, LogsToTheRunsFileThenConnectsThenRefreshes) {
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  dialog.paintPage();
  std::u16string logPathDuringConnect;
  fixture.connectOutcome = [&](ReceiverContext& context) {
    logPathDuringConnect = context.logPath();
    EXPECT_EQ(context.loggingEnabled.load(), 1);
    context.setPortName(u"COM5:");
    context.baudRate = 4800;
    context.storePosition(45.0, -33.8688);
    context.linkStatus = 1;
  };

  dialog.onStylusDown(0, 120, 217);
  ASSERT_TRUE(waitForSleeps(fixture.clock, 1));
  fixture.framework.runPosted();

  EXPECT_EQ(logPathDuringConnect, dialog.logFilePath.u16string());
  EXPECT_EQ(fixture.clock.sleeps().front(), std::chrono::milliseconds(300));
  const DisplayState shown = dialog.display();
  EXPECT_EQ(shown.notConnected, 0);
  EXPECT_EQ(shown.shownStatus, kShownReceiving);
  EXPECT_GT(countPixels(fixture.screen(), kLatitudeRect, {0, 255, 0}), 50);
  // Values shown on a live link: the connect area rests.
  dialog.onStylusDown(0, 120, 217);
  EXPECT_EQ(fixture.connects.load(), 1);
}

TEST(ConnectSequenceTest, SecondTapReplacesTheRunningRefreshLoop) {
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  dialog.paintPage();
  fixture.connectOutcome = [](ReceiverContext& context) {
    context.setPortName(u"COM5:");
    context.storePosition(45.0, 1.0);
    context.linkStatus = 2;
  };
  dialog.onStylusDown(0, 120, 217);
  ASSERT_TRUE(waitForSleeps(fixture.clock, 1));
  fixture.framework.runPosted();
  ASSERT_EQ(dialog.display().shownStatus, kShownStalled);

  dialog.onStylusDown(0, 120, 217);
  ASSERT_TRUE(waitForSleeps(fixture.clock, 2));
  EXPECT_EQ(fixture.connects.load(), 2);
  dialog.shutdown();  // returns only when no loop is left
}

// The loop of the earlier connection runs on through the search, sees the
// reset and shows "GPS not connected" while the search still goes on.
TEST(ConnectSequenceTest, PageDuringAReconnectSearchSaysNotConnected) {
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  dialog.paintPage();
  fixture.connectOutcome = [](ReceiverContext& context) {
    context.setPortName(u"COM5:");
    context.storePosition(45.0, 1.0);
    context.linkStatus = 2;
  };
  dialog.onStylusDown(0, 120, 217);
  ASSERT_TRUE(waitForSleeps(fixture.clock, 1));
  fixture.framework.runPosted();
  ASSERT_EQ(dialog.display().shownStatus, kShownStalled);

  // Copies of the screen taken on the user-interface thread while searching.
  std::atomic<bool> searching{false};
  std::atomic<bool> shownDuringSearch{false};
  std::unique_ptr<platform::Bitmap> snapshot;
  dialog.setRefreshObserver([&](const RefreshReport& report) {
    if (!searching || report.display.notConnected != 1) return;
    snapshot = fixture.framework.drawing().createBitmap(240, 320, kBlack);
    fixture.framework.drawing().blockCopy(fixture.screen(), *snapshot, 240, 320);
    shownDuringSearch = true;
  });
  fixture.connectOutcome = [&](ReceiverContext& context) {
    context.reset();
    searching = true;
    fixture.clock.endSleeps();  // the loop's next pass is due
    for (int i = 0; i < 500 && !shownDuringSearch; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    searching = false;
    context.setPortName(u"COM6:");
  };
  dialog.onStylusDown(0, 120, 217);

  ASSERT_TRUE(shownDuringSearch) << "the page kept the old values through the search";
  // The same page as a plain paint of "GPS not connected" in the stalled red.
  DisplayState expected = dialog.display();
  expected.notConnected = 1;
  expected.shownStatus = kShownStalled;
  dialog.setDisplay(expected);
  dialog.paintPage();
  EXPECT_GT(countPixels(*snapshot, kLatitudeRect, {255, 0, 0}), 50);
  for (const platform::TextRect& rect : {kLatitudeRect, kLongitudeRect}) {
    for (int y = rect.top; y < rect.bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) {
        ASSERT_EQ(snapshot->pixel(x, y), fixture.screen().pixel(x, y)) << x << "," << y;
      }
    }
  }
  dialog.shutdown();
}

TEST(ConnectSequenceTest, ClosingDuringTheSearchCutsItShortAndStartsNoRefresh) {
  ViewerFixture fixture;
  ViewerDialog& dialog = fixture.open();
  dialog.paintPage();
  std::atomic<bool> searching{false};
  fixture.connectOutcome = [&](ReceiverContext& context) {
    searching = true;
    // A search that only the cancel ends.
    while (!context.searchCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::thread closer([&] {
    while (!searching) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fixture.framework.endModal(platform::kDialogCancel);
  });

  dialog.onStylusDown(0, 120, 217);  // returns once the close ended the search
  closer.join();

  EXPECT_TRUE(dialog.receiver.searchCancelled());
  EXPECT_TRUE(fixture.clock.sleeps().empty()) << "no refresh loop after a cancelled search";
}

}  // namespace
}  // namespace veltrana::testing

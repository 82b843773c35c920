#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "viewer_fixture.h"

namespace veltrana::testing {
namespace {

using enum PageState;

constexpr platform::Colour kRed{255, 0, 0};
constexpr platform::Colour kGreen{0, 255, 0};
constexpr platform::Colour kMagenta{255, 0, 255};
constexpr platform::TextRect kWholeScreen{0, 0, 240, 320};

class PageRenderingTest : public ::testing::Test {
 protected:
  // The page colour with text drawn straight onto it, for comparison.
  std::unique_ptr<platform::Bitmap> expectedPage(
      platform::Colour page, std::vector<std::pair<platform::TextRect, std::u16string>> texts,
      platform::Colour ink) {
    auto picture = fixture.framework.drawing().createBitmap(240, 320, page);
    for (const auto& [rect, text] : texts) {
      fixture.framework.drawing().drawText(*picture, rect, text, ink, kPageFont);
    }
    return picture;
  }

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
  EXPECT_GT(countPixels(fixture.screen(), kLatitudeRect, kRed), 50);
  EXPECT_GT(countPixels(fixture.screen(), kLongitudeRect, kRed), 50);
}

TEST_F(PageRenderingTest, EachEntryStateDrawsItsPageAndStoresTheResolvedState) {
  struct Case {
    PageState entry;
    PageState stored;
    platform::Colour drawn;
  };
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
    fixture.clearScreen(kMagenta);
    dialog.currentPage = c.entry;
    dialog.paintPage();
    EXPECT_EQ(dialog.currentPage, c.stored);
    EXPECT_EQ(fixture.shownPage(), c.drawn);
  }
}

TEST_F(PageRenderingTest, TextColourFollowsShownStatusForValuesAndNotConnected) {
  struct Case {
    std::int32_t shownStatus;
    std::int32_t notConnected;
    platform::Colour ink;
  };
  const Case cases[] = {
      {0, 0, kRed}, {1, 0, kGreen}, {2, 0, kRed}, {3, 0, kRed}, {1, 1, kGreen}, {2, 1, kRed},
  };
  ViewerDialog& dialog = fixture.open();
  dialog.paintPage();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shownStatus << "/" << c.notConnected);
    show({u"45.000000", u"-33.868800", u"COM5:", u"4800", c.shownStatus, c.notConnected});
    dialog.paintPage();
    const std::u16string latitude = c.notConnected ? u"GPS not connected" : u"45.000000";
    const std::u16string longitude = c.notConnected ? u"GPS not connected" : u"-33.868800";
    expectScreenEquals(*expectedPage(
        kMainColour, {{kLongitudeRect, longitude}, {kLatitudeRect, latitude}}, c.ink));
  }
}

TEST_F(PageRenderingTest, DetailsPageShowsBaudRateAndPort) {
  ViewerDialog& dialog = fixture.open();
  show({u"1.0", u"2.0", u"COM5:", u"4800", 1, 0});
  dialog.currentPage = ToDetails;
  dialog.paintPage();
  expectScreenEquals(
      *expectedPage(kDetailsColour, {{kBaudRect, u"4800"}, {kPortRect, u"COM5:"}}, kGreen));
}

TEST_F(PageRenderingTest, NoTextWhenNotConnectedIsNeitherZeroNorOne) {
  ViewerDialog& dialog = fixture.open();
  show({u"45.000000", u"1.000000", u"COM5:", u"4800", 1, 2});
  dialog.paintPage();
  EXPECT_EQ(countPixels(fixture.screen(), kWholeScreen, kMainColour), 240 * 320);
}

TEST_F(PageRenderingTest, InfoPageHasNoTextWhateverTheState) {
  ViewerDialog& dialog = fixture.open();
  for (std::int32_t notConnected : {0, 1}) {
    show({u"45.000000", u"1.000000", u"COM5:", u"4800", 1, notConnected});
    dialog.currentPage = Info;
    dialog.paintPage();
    EXPECT_EQ(countPixels(fixture.screen(), kWholeScreen, kInfoColour), 240 * 320);
  }
}

TEST_F(PageRenderingTest, PictureIsCopiedAtTheCornerInItsOwnSize) {
  fixture.writePages(100, 60);
  ViewerDialog& dialog = fixture.open();
  fixture.clearScreen(kMagenta);
  dialog.currentPage = Info;
  dialog.paintPage();
  EXPECT_EQ(countPixels(fixture.screen(), {0, 0, 100, 60}, kInfoColour), 100 * 60);
  EXPECT_EQ(countPixels(fixture.screen(), kWholeScreen, kMagenta), 240 * 320 - 100 * 60);
}

TEST_F(PageRenderingTest, WideValueIsCentredAndClippedToItsRectangle) {
  ViewerDialog& dialog = fixture.open();
  show({u"-179.999999999999999999999999999999", u"", u"", u"", 3, 0});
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
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Change {
    const char* name;
    std::function<void(const fs::path& info, const fs::path& folder)> apply;
  };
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
    ASSERT_EQ(local.shownPage(), kInfoColour);
    change.apply(local.folder.path() / "Info.bmp", local.folder.path());
    dialog.paintPage();
    EXPECT_EQ(local.shownPage(), kMagenta);
  }
}

TEST_F(PageRenderingTest, UnchangedPictureIsNotDecodedAgainNorItsTextsDrawnAgain) {
  fixture.backDatePages();
  ViewerDialog& dialog = fixture.open();
  show({u"45.000000", u"-33.868800", u"COM5:", u"4800", 1, 0});
  dialog.paintPage();
  const int decodes = fixture.counting.decodes();
  const int texts = fixture.counting.textsDrawn();

  // A paint that would show what is shown leaves the screen alone...
  fixture.clearScreen(kMagenta);
  dialog.paintPage();
  EXPECT_EQ(fixture.shownPage(), kMagenta);
  // ...until the paint message says the window lost its picture.
  const platform::MessageMap map = dialog.messageMap();
  map.eraseBackground(fixture.screen());
  map.paint();
  EXPECT_EQ(fixture.counting.decodes(), decodes);
  EXPECT_EQ(fixture.counting.textsDrawn(), texts);
  expectScreenEquals(*expectedPage(
      kMainColour, {{kLongitudeRect, u"-33.868800"}, {kLatitudeRect, u"45.000000"}}, kGreen));

  // A new value is drawn alone; a new colour draws every text again.
  show({u"45.000001", u"-33.868800", u"COM5:", u"4800", 1, 0});
  dialog.paintPage();
  EXPECT_EQ(fixture.counting.textsDrawn(), texts + 1);
  expectScreenEquals(*expectedPage(
      kMainColour, {{kLongitudeRect, u"-33.868800"}, {kLatitudeRect, u"45.000001"}}, kGreen));
  show({u"45.000001", u"-33.868800", u"COM5:", u"4800", 2, 0});
  dialog.paintPage();
  EXPECT_EQ(fixture.counting.decodes(), decodes);
  EXPECT_EQ(fixture.counting.textsDrawn(), texts + 3);
  expectScreenEquals(*expectedPage(
      kMainColour, {{kLongitudeRect, u"-33.868800"}, {kLatitudeRect, u"45.000001"}}, kRed));
}

TEST_F(PageRenderingTest, PictureWrittenJustNowIsReadOnEveryPaint) {
  // Another change within the same tick of the file clock would keep its identity.
  ViewerDialog& dialog = fixture.open();
  dialog.currentPage = Info;
  dialog.paintPage();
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
    std::filesystem::remove(main);
    if (c.garbage) std::ofstream(main) << "BM this is not a picture";
    ViewerDialog& dialog = local.open();
    local.clearScreen(kMagenta);

    ::testing::internal::CaptureStderr();
    dialog.paintPage();
    dialog.paintPage();
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(countPixels(local.screen(), kWholeScreen, kMagenta), 0);
    EXPECT_EQ(local.screen().pixel(0, 0), kPlainPageColour);
    EXPECT_EQ(local.screen().pixel(239, 319), kPlainPageColour);
    EXPECT_GT(countPixels(local.screen(), kLatitudeRect, kRed), 50);
    EXPECT_GT(countPixels(local.screen(), kLongitudeRect, kRed), 50);
    const auto first = said.find(main.string());
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(main.string(), first + 1), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace veltrana::testing

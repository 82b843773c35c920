// Where the page sits in a window of any size, and which page pixel a point
// of the window falls on.
#include "platform/page_fit.h"

#include <gtest/gtest.h>

namespace veltrana::platform {
namespace {

constexpr Size kPage{240, 320};

// The scale is the smaller of the two whole quotients and at least 1. A room of 1904x1032 allows 7
// across and 3 down, which gives 3. One pixel short, as in 480x639, drops from 2 to 1.
TEST(PageFitTest, WholeScaleIsTheLargestThatFitsBothWays) {
  struct Case {
    Size room;
    int scale;
  };
  const Case cases[] = {
      {{240, 320}, 1},   {{239, 320}, 1},   {{0, 0}, 1},       {{480, 639}, 1},
      {{480, 640}, 2},   {{784, 752}, 2},   {{1904, 1032}, 3}, {{1904, 1272}, 3},
      {{2544, 1392}, 4}, {{3840, 2112}, 6}, {{10000, 960}, 3}, {{720, 10000}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.room.width << "x" << c.room.height);
    EXPECT_EQ(wholeScaleToFit(kPage, c.room), c.scale);
  }
}

// At 1920x1080 the scale is 3, so the page takes 720x960 and leaves margins of 600 and 60. A
// window smaller than the page shrinks it in proportion: 120 wide gives 120x160, centred 80 down.
// A window without width gives an empty rectangle.
TEST(PageFitTest, ThePageIsCentredAtAWholeScaleOrShrunkToFit) {
  struct Case {
    Size window;
    TextRect placed;
  };
  const Case cases[] = {
      {{240, 320}, {0, 0, 240, 320}},
      {{480, 640}, {0, 0, 480, 640}},
      {{1920, 1080}, {600, 60, 1320, 1020}},  // a maximised or full-screen window
      {{500, 700}, {10, 30, 490, 670}},
      {{240, 1000}, {0, 340, 240, 660}},
      {{120, 320}, {0, 80, 120, 240}},  // narrower than the page
      {{240, 160}, {60, 0, 180, 160}},  // lower than the page
      {{0, 320}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.window.width << "x" << c.window.height);
    EXPECT_EQ(fitPage(kPage, c.window), c.placed);
  }
}

// The right and bottom edges lie outside: x 1079 is the last column at twice the size, and 1080 is
// off the page. Odd offsets round down, so 961 is 361 pixels in and maps to 180. On the halved
// page, 232 is 152 down and maps to 304.
TEST(PageFitTest, APointMapsToThePagePixelUnderItAndOffThePageToNone) {
  const TextRect twice{600, 60, 1080, 700};
  const TextRect half{0, 80, 120, 240};
  struct Case {
    TextRect placed;
    Point inWindow;
    std::optional<Point> onPage;
  };
  const Case cases[] = {
      {{0, 0, 240, 320}, {119, 291}, Point{119, 291}},
      {twice, {600, 60}, Point{0, 0}},
      {twice, {1079, 699}, Point{239, 319}},
      {twice, {961, 671}, Point{180, 305}},  // the right button
      {twice, {599, 300}, std::nullopt},     // the band beside the page
      {twice, {1080, 300}, std::nullopt},
      {twice, {700, 59}, std::nullopt},
      {twice, {700, 700}, std::nullopt},
      {half, {60, 232}, Point{120, 304}},
      {half, {60, 79}, std::nullopt},
      {{}, {0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.inWindow.x << "," << c.inWindow.y);
    EXPECT_EQ(pagePointAt(kPage, c.placed, c.inWindow), c.onPage);
  }
}

// The way back from page to window: each edge is scaled and then moved by the page's corner. Left
// 20 becomes 600 + 40 = 640, and bottom 94 becomes 60 + 188 = 248.
TEST(PageFitTest, APageAreaCoversTheWindowPixelsThatShowIt) {
  const TextRect twice{600, 60, 1080, 700};
  EXPECT_EQ(windowAreaOf(kPage, twice, {20, 70, 222, 94}), (TextRect{640, 200, 1044, 248}));
  EXPECT_EQ(windowAreaOf(kPage, twice, {0, 0, 240, 320}), twice);
  EXPECT_EQ(windowAreaOf(kPage, {0, 0, 240, 320}, {18, 61, 223, 86}), (TextRect{18, 61, 223, 86}));
}

}  // namespace
}  // namespace veltrana::platform

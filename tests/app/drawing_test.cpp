// The drawing primitives of whichever front this system builds (SDL's on
// Linux, GDI's on Windows), pixel by pixel on a small surface.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app_test_support.h"
#include "platform/front.h"

namespace veltrana::testing {
namespace {

constexpr platform::Colour kPaper{255, 255, 255};
constexpr platform::Colour kInk{0, 0, 200};

struct Point {
  int x;
  int y;
};

// One drawing and the pixels to look at. The points in blank sit next to the shape, where an error
// of one pixel would show.
struct Case {
  const char* name;
  std::function<void(platform::Drawing&, platform::Bitmap&)> draw;
  std::vector<Point> inked;
  std::vector<Point> blank;
  int inkedCount = -1;  // -1: not checked
};

// Gives the tests one headless framework and a check that draws each case on a surface of its own,
// so no case sees the ink of another.
class DrawingPrimitivesTest : public ::testing::Test {
 protected:
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto surface = framework.drawing().createBitmap(30, 30, kPaper);
      // A failed assertion returns from check, so the remaining cases are skipped and no null
      // surface is drawn on.
      ASSERT_TRUE(surface);
      c.draw(framework.drawing(), *surface);
      for (const Point& p : c.inked) EXPECT_EQ(surface->pixel(p.x, p.y), kInk) << p.x << "," << p.y;
      for (const Point& p : c.blank) {
        EXPECT_EQ(surface->pixel(p.x, p.y), kPaper) << p.x << "," << p.y;
      }
      if (c.inkedCount >= 0) {
        // Counts the ink on the whole surface, which also catches stray pixels that none of the
        // listed points would hit.
        EXPECT_EQ(countPixels(*surface, {0, 0, 30, 30}, kInk), c.inkedCount);
      }
    }
  }

  platform::HeadlessFramework framework{platform::FrontOptions{.headless = true}};
};

TEST_F(DrawingPrimitivesTest, LinesDrawBothEndsAndNothingBeside) {
  const auto line = [](int x0, int y0, int x1, int y1) {
    // Captures by copy, because the returned function runs after the outer call and its parameters
    // are gone.
    return [=](platform::Drawing& drawing, platform::Bitmap& surface) {
      drawing.drawLine(surface, x0, y0, x1, y1, kInk);
    };
  };
  // Both ends count: x from 2 to 12 is 11 pixels, y from 3 to 14 is 12. The steep line has one
  // pixel in each of its 21 rows. The cut line keeps the 30 columns of the surface, 0 to 29.
  check({
      {"Horizontal", line(2, 5, 12, 5), {{2, 5}, {7, 5}, {12, 5}}, {{1, 5}, {13, 5}, {7, 4}}, 11},
      {"VerticalDrawnUpwards", line(8, 14, 8, 3), {{8, 3}, {8, 14}}, {{8, 2}, {8, 15}, {9, 8}}, 12},
      {"Diagonal", line(0, 0, 10, 10), {{0, 0}, {5, 5}, {10, 10}}, {{5, 6}, {6, 5}, {11, 11}}, 11},
      {"Steep", line(3, 1, 5, 21), {{3, 1}, {4, 11}, {5, 21}}, {{5, 1}, {3, 21}}, 21},
      {"OnePoint", line(4, 4, 4, 4), {{4, 4}}, {{5, 4}, {4, 5}}, 1},
      {"CutAtTheEdges", line(-5, 10, 40, 10), {{0, 10}, {29, 10}}, {{0, 9}}, 30},
  });
}

TEST_F(DrawingPrimitivesTest, CirclesReachTheirRadiusAndFillOnlyWhenAsked) {
  const auto circle = [](int x, int y, int radius, bool filled) {
    return [=](platform::Drawing& drawing, platform::Bitmap& surface) {
      drawing.drawCircle(surface, x, y, radius, kInk, filled);
    };
  };
  // Centre 15 and radius 6 put the outermost pixels at 9 and 21; the points at 8 and 22 lie one
  // beyond.
  const std::vector<Point> ends{{9, 15}, {21, 15}, {15, 9}, {15, 21}};
  const std::vector<Point> outside{{8, 15}, {22, 15}, {15, 8}, {15, 22}, {10, 10}, {20, 20}};
  // The same three inner points are added to both lists: blank for the outline, inked for the
  // filled circle.
  auto outlineBlank = outside;
  outlineBlank.insert(outlineBlank.end(), {{15, 15}, {13, 14}, {17, 17}});
  auto filledInked = ends;
  filledInked.insert(filledInked.end(), {{15, 15}, {13, 14}, {17, 17}});
  check({
      {"Outline", circle(15, 15, 6, false), ends, outlineBlank},
      {"Filled", circle(15, 15, 6, true), filledInked, outside},
      // Four of the eight mirrored points fall off the surface.
      {"CutAtTheCorner", circle(0, 0, 4, false), {{4, 0}, {0, 4}}, {{0, 0}, {5, 0}}},
      {"RadiusZeroIsOnePixel", circle(5, 5, 0, true), {{5, 5}}, {{4, 5}, {6, 5}}, 1},
  });
}

TEST_F(DrawingPrimitivesTest, FilledRectanglesStopBeforeRightAndBottom) {
  const auto rect = [](platform::TextRect area) {
    return [=](platform::Drawing& drawing, platform::Bitmap& surface) {
      drawing.fillRect(surface, area, kInk);
    };
  };
  // Right and bottom are exclusive: 3 to 9 by 4 to 8 is 6 times 4, so 24 pixels. The cut rectangle
  // keeps 0 to 2 both ways, which is 9. Zero width and swapped edges draw nothing, and are not put
  // in order first.
  check({
      {"Inside", rect({3, 4, 9, 8}), {{3, 4}, {8, 7}}, {{9, 7}, {8, 8}, {2, 4}, {3, 3}}, 24},
      {"CutAtTheCorner", rect({-5, -5, 3, 3}), {{0, 0}, {2, 2}}, {{3, 2}, {2, 3}}, 9},
      {"Empty", rect({5, 5, 5, 9}), {}, {{5, 5}}, 0},
      {"Inverted", rect({9, 9, 5, 5}), {}, {{7, 7}}, 0},
  });
}

}  // namespace
}  // namespace veltrana::testing

/*
 * Breaks lines and circles into rectangles one pixel high and fills them as one batch. drawLine
 * and drawCircle collect what lineRuns and circleRuns report. The list then goes to the virtual
 * fillRects, whose version here fills the rectangles one by one.
 */
#include "platform/drawing.h"

#include <cstdlib>

namespace veltrana::platform {

void lineRuns(int x0, int y0, int x1, int y1, const std::function<void(const TextRect&)>& run) {
  const int dx = std::abs(x1 - x0);
  const int dy = -std::abs(y1 - y0);
  const int stepX = x0 < x1 ? 1 : -1;
  const int stepY = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  while (true) {
    run({x0, y0, x0 + 1, y0 + 1});
    if (x0 == x1 && y0 == y1) return;
    // Taken once per step, so both tests see the same error and one step can move diagonally: 0,0
    // to 2,1 gives 0,0, then 1,1, then 2,1.
    const int doubled = 2 * error;
    if (doubled >= dy) {
      error += dy;
      x0 += stepX;
    }
    if (doubled <= dx) {
      error += dx;
      y0 += stepY;
    }
  }
}

// The midpoint circle: one octant walked, the other seven mirrored.
void circleRuns(int centreX, int centreY, int radius, bool filled,
                const std::function<void(const TextRect&)>& run) {
  if (radius < 0) return;
  int x = radius;
  int y = 0;
  int error = 1 - radius;
  // left and right are distances from the centre column; the + 1 makes the right edge exclusive.
  const auto row = [&](int left, int right, int atY) {
    if (filled) {
      run({centreX - left, atY, centreX + right + 1, atY + 1});
    } else {
      run({centreX - left, atY, centreX - left + 1, atY + 1});
      run({centreX + right, atY, centreX + right + 1, atY + 1});
    }
  };
  while (x >= y) {
    // Rows can repeat: at y = 0 the first two calls name the same one.
    row(x, x, centreY + y);
    row(x, x, centreY - y);
    row(y, y, centreY + x);
    row(y, y, centreY - x);
    ++y;
    if (error < 0) {
      error += 2 * y + 1;
    } else {
      --x;
      error += 2 * (y - x) + 1;
    }
  }
}

void Drawing::fillRects(Bitmap& target, std::span<const TextRect> areas, Colour colour) {
  for (const TextRect& area : areas) fillRect(target, area, colour);
}

void Drawing::drawLine(Bitmap& target, int x0, int y0, int x1, int y1, Colour colour) {
  std::vector<TextRect> runs;
  lineRuns(x0, y0, x1, y1, [&runs](const TextRect& pixel) { runs.push_back(pixel); });
  fillRects(target, runs, colour);
}

void Drawing::drawCircle(Bitmap& target, int centreX, int centreY, int radius, Colour colour,
                         bool filled) {
  std::vector<TextRect> runs;
  circleRuns(centreX, centreY, radius, filled,
             [&runs](const TextRect& run) { runs.push_back(run); });
  fillRects(target, runs, colour);
}

}  // namespace veltrana::platform

#pragma once
// Where the page sits in a window of any size: the largest whole scale when
// the window has room for one, shrunk to fit when it has not, and centred.
#include <optional>

#include "platform/drawing.h"

namespace veltrana::platform {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// The largest whole scale at which the page fits into room; at least 1.
int wholeScaleToFit(Size page, Size room);

// The page's place in the window, in window pixels; right and bottom lie just
// outside. Empty when either size is.
TextRect fitPage(Size page, Size window);

// The page pixel under a window pixel; none outside the page.
std::optional<Point> pagePointAt(Size page, const TextRect& placed, Point inWindow);

// The window pixels that show a page area.
TextRect windowAreaOf(Size page, const TextRect& placed, const TextRect& pageArea);

}  // namespace veltrana::platform

/*
 * Computes where a page is shown in a window and converts between the two pixel grids. fitPage
 * yields the placed rectangle, which pagePointAt then uses to map window points back to the page
 * and windowAreaOf to map page areas forward. Nothing is stored, so a rectangle holds only for the
 * sizes it was made from.
 */
#include "platform/page_fit.h"

#include <algorithm>
#include <cstdint>

namespace veltrana::platform {
namespace {

// In 64 bits: a window's size times the page's can pass int's range.
int scaled(int value, int numerator, int denominator) {
  return static_cast<int>(static_cast<std::int64_t>(value) * numerator / denominator);
}

}  // namespace

int wholeScaleToFit(Size page, Size room) {
  if (page.width <= 0 || page.height <= 0) return 1;
  return std::max(1, std::min(room.width / page.width, room.height / page.height));
}

TextRect fitPage(Size page, Size window) {
  if (page.width <= 0 || page.height <= 0 || window.width <= 0 || window.height <= 0) return {};
  Size shown{page.width, page.height};
  // A 240x320 page in an 800x700 window has whole scales 3 and 2; the smaller gives 480x640 at
  // left 160, top 30. In a 120x300 window the width is the tighter side, so the page shrinks to
  // 120x160 at top 70.
  if (window.width >= page.width && window.height >= page.height) {
    // Whole scales keep every page pixel a square of the same size.
    const int scale = wholeScaleToFit(page, window);
    shown = {page.width * scale, page.height * scale};
  } else if (static_cast<std::int64_t>(window.width) * page.height <=
             static_cast<std::int64_t>(window.height) * page.width) {
    shown = {window.width, std::max(1, scaled(window.width, page.height, page.width))};
  } else {
    shown = {std::max(1, scaled(window.height, page.width, page.height)), window.height};
  }
  const int left = (window.width - shown.width) / 2;
  const int top = (window.height - shown.height) / 2;
  return {left, top, left + shown.width, top + shown.height};
}

std::optional<Point> pagePointAt(Size page, const TextRect& placed, Point inWindow) {
  const int width = placed.right - placed.left;
  const int height = placed.bottom - placed.top;
  if (width <= 0 || height <= 0) return std::nullopt;
  // Right and bottom are exclusive, which keeps the scaled result below the page's width and
  // height.
  if (inWindow.x < placed.left || inWindow.x >= placed.right || inWindow.y < placed.top ||
      inWindow.y >= placed.bottom) {
    return std::nullopt;
  }
  return Point{scaled(inWindow.x - placed.left, page.width, width),
               scaled(inWindow.y - placed.top, page.height, height)};
}

TextRect windowAreaOf(Size page, const TextRect& placed, const TextRect& pageArea) {
  const int width = placed.right - placed.left;
  const int height = placed.bottom - placed.top;
  if (page.width <= 0 || page.height <= 0) return {};
  // Each edge is scaled from the page's origin, not as a position plus a size, so areas that share
  // a page edge also share the window edge after rounding.
  return {placed.left + scaled(pageArea.left, width, page.width),
          placed.top + scaled(pageArea.top, height, page.height),
          placed.left + scaled(pageArea.right, width, page.width),
          placed.top + scaled(pageArea.bottom, height, page.height)};
}

}  // namespace veltrana::platform

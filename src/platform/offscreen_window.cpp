/*
 * Creates the bitmap that the off-screen window consists of, and throws std::runtime_error when
 * the drawing yields none.
 */
#include "platform/offscreen_window.h"

#include <stdexcept>

namespace veltrana::platform {

OffscreenWindow::OffscreenWindow(Drawing& drawing, int width, int height)
    : screen_(drawing.createBitmap(width, height, {})) {
  if (!screen_) throw std::runtime_error("cannot create the off-screen picture");
}

}  // namespace veltrana::platform

#include "platform/sdl/sdl_window.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sdl/sdl_bitmap.h"
#include "platform/text.h"

namespace veltrana::platform {

SdlWindow::SdlWindow(Drawing& drawing, int width, int height, int scale)
    : screen_(drawing.createBitmap(width, height, {})), scale_(scale) {
  window_ = SDL_CreateWindow("Veltrana", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             width * scale, height * scale, SDL_WINDOW_HIDDEN);
  if (window_ == nullptr || !screen_) {
    throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
  }
}

SdlWindow::~SdlWindow() { SDL_DestroyWindow(window_); }

void SdlWindow::setCaption(std::u16string_view caption) {
  SDL_SetWindowTitle(window_, utf16ToUtf8(caption).c_str());
}

void SdlWindow::setIcons(const Bitmap& large, const Bitmap&) {
  // SDL takes one icon and lets the window manager scale it for small uses.
  SDL_SetWindowIcon(window_, SdlBitmap::of(large).surface());
}

void SdlWindow::coverScreen() {
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(SDL_GetWindowDisplayIndex(window_), &mode) == 0 &&
      mode.w == width() && mode.h == height() && scale_ == 1) {
    SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
  }
  SDL_ShowWindow(window_);
}

void SdlWindow::present() {
  const TextRect whole{0, 0, width(), height()};
  presentAreas(std::span(&whole, 1));
}

// Handing the window system only the parts that changed keeps a repaint of
// two texts from costing a whole-window upload.
void SdlWindow::presentAreas(std::span<const TextRect> areas) {
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (target == nullptr || areas.empty()) return;
  SDL_Surface* picture = SdlBitmap::of(*screen_).surface();
  SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
  std::vector<SDL_Rect> shown;
  shown.reserve(areas.size());
  for (const TextRect& area : areas) {
    SDL_Rect from{area.left, area.top, area.right - area.left, area.bottom - area.top};
    SDL_Rect to{from.x * scale_, from.y * scale_, from.w * scale_, from.h * scale_};
    SDL_BlitScaled(picture, &from, target, &to);
    shown.push_back(to);
  }
  SDL_UpdateWindowSurfaceRects(window_, shown.data(), static_cast<int>(shown.size()));
}

}  // namespace veltrana::platform

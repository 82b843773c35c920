#include "platform/sdl/sdl_window.h"

#include <stdexcept>
#include <string>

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
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (target == nullptr) return;
  SDL_Surface* picture = SdlBitmap::of(*screen_).surface();
  SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
  SDL_Rect area{0, 0, width() * scale_, height() * scale_};
  SDL_BlitScaled(picture, nullptr, target, &area);
  SDL_UpdateWindowSurface(window_);
}

}  // namespace veltrana::platform

#include "platform/sdl/sdl_window.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sdl/sdl_bitmap.h"
#include "platform/text.h"

namespace veltrana::platform {
namespace {

// The window manager's title bar and borders are not known before the window
// is shown; room for a usual one keeps the title bar on the screen.
constexpr Size kFrameAllowance{16, 48};

SDL_Rect sdlRect(const TextRect& area) {
  return {area.left, area.top, area.right - area.left, area.bottom - area.top};
}

}  // namespace

int fittedScale(Size page) {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  return wholeScaleToFit(page,
                         {usable.w - kFrameAllowance.width, usable.h - kFrameAllowance.height});
}

SdlWindow::SdlWindow(Drawing& drawing, int width, int height, int scale, bool fullScreen)
    : screen_(drawing.createBitmap(width, height, {})), fullScreen_(fullScreen) {
  if (scale <= 0) scale = fittedScale({width, height});
  window_ =
      SDL_CreateWindow("Veltrana", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * scale,
                       height * scale, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (window_ == nullptr || !screen_) {
    throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
  }
  // Smaller than the page, the texts could no longer be read.
  SDL_SetWindowMinimumSize(window_, width / 2, height / 2);
}

SdlWindow::~SdlWindow() { SDL_DestroyWindow(window_); }

void SdlWindow::setCaption(std::u16string_view caption) {
  SDL_SetWindowTitle(window_, utf16ToUtf8(caption).c_str());
}

void SdlWindow::setIcons(const Bitmap& large, const Bitmap&) {
  // SDL takes one icon and lets the window manager scale it for small uses.
  SDL_SetWindowIcon(window_, SdlBitmap::of(large).surface());
}

// A screen the page's own size (the handheld's) gets the whole of it.
void SdlWindow::coverScreen() {
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(SDL_GetWindowDisplayIndex(window_), &mode) == 0 &&
      mode.w == width() && mode.h == height()) {
    fullScreen_ = true;
  }
  if (fullScreen_) enterFullScreen();
  SDL_ShowWindow(window_);
}

void SdlWindow::toggleFullScreen() {
  fullScreen_ = !fullScreen_;
  if (fullScreen_) {
    enterFullScreen();
  } else {
    leaveFullScreen();
  }
}

// A small board's X often runs no window manager, which alone would carry out
// the request: the window also takes the screen's place and size itself.
void SdlWindow::enterFullScreen() {
  SDL_Rect screen{};
  if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &screen) != 0) return;
  SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
  SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
  SDL_SetWindowPosition(window_, screen.x, screen.y);
  SDL_SetWindowSize(window_, screen.w, screen.h);
  SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void SdlWindow::leaveFullScreen() {
  SDL_SetWindowFullscreen(window_, 0);
  if (windowed_.w <= 0) return;
  SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
  SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
}

TextRect SdlWindow::placement() const {
  int windowWidth = 0;
  int windowHeight = 0;
  SDL_GetWindowSize(window_, &windowWidth, &windowHeight);
  return fitPage(pageSize(), {windowWidth, windowHeight});
}

std::optional<Point> SdlWindow::pageAt(int x, int y) const {
  return pagePointAt(pageSize(), placement(), {x, y});
}

void SdlWindow::present() {
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (target == nullptr) return;
  SDL_Surface* picture = SdlBitmap::of(*screen_).surface();
  SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
  const TextRect placed = fitPage(pageSize(), {target->w, target->h});
  // The bands beside the page are black.
  SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
  SDL_Rect to = sdlRect(placed);
  SDL_BlitScaled(picture, nullptr, target, &to);
  SDL_UpdateWindowSurface(window_);
}

// Handing the window system only the parts that changed keeps a repaint of
// two texts from costing a whole-window upload.
void SdlWindow::presentAreas(std::span<const TextRect> areas) {
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (target == nullptr || areas.empty()) return;
  const TextRect placed = fitPage(pageSize(), {target->w, target->h});
  // Below the page's size its pixels are not whole squares: a piece scaled
  // on its own would not match its neighbours.
  if (placed.right - placed.left < width()) {
    present();
    return;
  }
  SDL_Surface* picture = SdlBitmap::of(*screen_).surface();
  SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
  std::vector<SDL_Rect> shown;
  shown.reserve(areas.size());
  for (const TextRect& area : areas) {
    SDL_Rect from = sdlRect(area);
    SDL_Rect to = sdlRect(windowAreaOf(pageSize(), placed, area));
    SDL_BlitScaled(picture, &from, target, &to);
    shown.push_back(to);
  }
  SDL_UpdateWindowSurfaceRects(window_, shown.data(), static_cast<int>(shown.size()));
}

}  // namespace veltrana::platform

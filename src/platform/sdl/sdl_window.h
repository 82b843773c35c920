#pragma once
#include <SDL.h>

#include <memory>
#include <optional>

#include "platform/drawing.h"
#include "platform/page_fit.h"
#include "platform/window.h"

namespace veltrana::platform {

// A top-level SDL window showing a page-sized picture. The window may take
// any size; the page is scaled to fit it and centred.
class SdlWindow final : public Window {
 public:
  // A scale of 0 takes the largest whole one that fits the usable screen.
  SdlWindow(Drawing& drawing, int width, int height, int scale, bool fullScreen = false);
  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  void setCaption(std::u16string_view caption) override;
  void setIcons(const Bitmap& large, const Bitmap& small) override;
  void coverScreen() override;
  void bringToForeground() override { SDL_RaiseWindow(window_); }
  int width() const override { return screen_->width(); }
  int height() const override { return screen_->height(); }
  Bitmap& screen() override { return *screen_; }
  void present() override;
  void presentAreas(std::span<const TextRect> areas) override;

  void toggleFullScreen();
  // The page pixel under a point of the window; none off the page.
  std::optional<Point> pageAt(int x, int y) const;
  // Where the page lies in the window now, in window coordinates.
  TextRect placement() const;
  SDL_Window* handle() const { return window_; }

 private:
  Size pageSize() const { return {width(), height()}; }
  void enterFullScreen();
  void leaveFullScreen();

  SDL_Window* window_ = nullptr;
  std::unique_ptr<Bitmap> screen_;
  bool fullScreen_;
  SDL_Rect windowed_{};  // where the window was before it covered the screen
};

// The largest whole scale at which a page and the window's frame fit the
// usable part of the first display.
int fittedScale(Size page);

}  // namespace veltrana::platform

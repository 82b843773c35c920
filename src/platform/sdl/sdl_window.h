#pragma once
#include <SDL.h>

#include <memory>

#include "platform/drawing.h"
#include "platform/window.h"

namespace veltrana::platform {

// A top-level SDL window showing a page-sized picture, scaled up when asked.
class SdlWindow final : public Window {
 public:
  SdlWindow(Drawing& drawing, int width, int height, int scale);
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

  int scale() const { return scale_; }
  SDL_Window* handle() const { return window_; }

 private:
  SDL_Window* window_ = nullptr;
  std::unique_ptr<Bitmap> screen_;
  int scale_;
};

}  // namespace veltrana::platform

#pragma once
#include <windows.h>

#include <memory>

#include "platform/drawing.h"
#include "platform/window.h"

namespace veltrana::platform {

// A top-level window whose client area shows a page-sized picture, scaled up
// when asked. Created hidden; coverScreen shows it.
class GdiWindow final : public Window {
 public:
  GdiWindow(Drawing& drawing, int width, int height, int scale, WNDPROC procedure, void* owner);
  ~GdiWindow() override;
  GdiWindow(const GdiWindow&) = delete;
  GdiWindow& operator=(const GdiWindow&) = delete;

  void setCaption(std::u16string_view caption) override;
  void setIcons(const Bitmap& large, const Bitmap& small) override;
  void coverScreen() override;
  void bringToForeground() override { ::SetForegroundWindow(window_); }
  int width() const override { return screen_->width(); }
  int height() const override { return screen_->height(); }
  Bitmap& screen() override { return *screen_; }
  void present() override;

  HWND handle() const { return window_; }
  int scale() const { return scale_; }

 private:
  std::unique_ptr<Bitmap> screen_;
  int scale_;
  HWND window_ = nullptr;
  HICON icons_[2] = {nullptr, nullptr};
};

}  // namespace veltrana::platform

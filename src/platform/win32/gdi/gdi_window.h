#pragma once
#include <windows.h>

#include <memory>
#include <optional>

#include "platform/drawing.h"
#include "platform/page_fit.h"
#include "platform/window.h"

namespace veltrana::platform {

// A top-level window whose client area shows a page-sized picture. The
// window may take any size; the page is scaled to fit it and centred.
// Created hidden; coverScreen shows it.
class GdiWindow final : public Window {
 public:
  // A scale of 0 takes the largest whole one that fits the work area.
  GdiWindow(Drawing& drawing, int width, int height, int scale, WNDPROC procedure, void* owner,
            bool fullScreen = false);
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

  void toggleFullScreen();
  // The page pixel under a point of the client area; none off the page.
  std::optional<Point> pageAt(int x, int y) const;
  // Where the page lies in the client area now.
  TextRect placement() const;
  HWND handle() const { return window_; }

 private:
  Size pageSize() const { return {width(), height()}; }
  void enterFullScreen();
  void leaveFullScreen();

  std::unique_ptr<Bitmap> screen_;
  HWND window_ = nullptr;
  HICON icons_[2] = {nullptr, nullptr};
  bool fullScreen_;
  bool isFullScreen_ = false;
  WINDOWPLACEMENT windowed_{};  // where the window was before it covered the screen
};

// The largest whole scale at which a page and a window's frame fit the work
// area (the screen less the taskbar).
int fittedScale(Size page);

}  // namespace veltrana::platform

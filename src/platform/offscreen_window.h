/*
 * Answers the Window interface from one owned bitmap: the size is the bitmap's, drawing lands in
 * it through screen(), and presenting does nothing because no display is behind it. The caption is
 * kept only to be read back.
 */
#pragma once
// A window that is only its picture: the headless front and the page tests.
#include <memory>
#include <string>

#include "platform/drawing.h"
#include "platform/window.h"

namespace veltrana::platform {

class OffscreenWindow final : public Window {
 public:
  OffscreenWindow(Drawing& drawing, int width, int height);

  void setCaption(std::u16string_view caption) override { caption_ = caption; }
  void setIcons(const Bitmap&, const Bitmap&) override {}
  void coverScreen() override {}
  void bringToForeground() override {}
  int width() const override { return screen_->width(); }
  int height() const override { return screen_->height(); }
  Bitmap& screen() override { return *screen_; }
  void present() override {}
  void presentAreas(std::span<const TextRect>) override {}

  const std::u16string& caption() const { return caption_; }

 private:
  // The constructor throws on null, so width(), height() and screen() dereference it unchecked.
  std::unique_ptr<Bitmap> screen_;
  std::u16string caption_;
};

}  // namespace veltrana::platform

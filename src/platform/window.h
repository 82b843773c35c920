#pragma once
// The one top-level window of the program.
#include <span>
#include <string_view>

#include "platform/drawing.h"

namespace veltrana::platform {

class Window {
 public:
  virtual ~Window() = default;
  virtual void setCaption(std::u16string_view caption) = 0;
  virtual void setIcons(const Bitmap& large, const Bitmap& small) = 0;
  // Full screen when the screen has the window's size; otherwise the window
  // keeps its size (times the scale) and is shown.
  virtual void coverScreen() = 0;
  virtual void bringToForeground() = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // What the window shows: paint into it, then present().
  virtual Bitmap& screen() = 0;
  virtual void present() = 0;
  // Shows only these parts of the screen again; the rest is what the last
  // present showed.
  virtual void presentAreas(std::span<const TextRect> areas) {
    if (!areas.empty()) present();
  }
};

}  // namespace veltrana::platform

// What a real X server (Xvfb, started here) shows after the window presents
// all or part of its picture.
#include "platform/sdl/sdl_window.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/sdl/sdl_drawing.h"
#include "platform/sdl/window_framework.h"
#include "real_component.h"
#include "xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would reach the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace veltrana::testing {
namespace {

constexpr platform::Colour kMagenta{255, 0, 255};
constexpr platform::Colour kGreen{0, 255, 0};
constexpr platform::Colour kBlue{0, 0, 255};
constexpr int kScale = 2;

class ShownWindow {
 public:
  explicit ShownWindow(const platform::SdlWindow& window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window.handle(), &info) == SDL_TRUE &&
        info.subsystem == SDL_SYSWM_X11) {
      display_ = info.info.x11.display;
      xwindow_ = info.info.x11.window;
    }
  }
  bool onX11() const { return display_ != nullptr; }

  // The colour the server holds at a page pixel (the middle of its scaled cell).
  platform::Colour at(int x, int y) {
    XSync(display_, False);
    XImage* image =
        XGetImage(display_, xwindow_, x * kScale + 1, y * kScale + 1, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {1, 2, 3};
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<std::uint8_t>((value >> 16) & 0xFF),
            static_cast<std::uint8_t>((value >> 8) & 0xFF),
            static_cast<std::uint8_t>(value & 0xFF)};
  }

  // Mapping is asynchronous: until the window is viewable, it keeps nothing.
  bool waitUntilShown() {
    for (int i = 0; i < 200; ++i) {
      SDL_PumpEvents();
      XWindowAttributes attributes{};
      XSync(display_, False);
      if (XGetWindowAttributes(display_, xwindow_, &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        return true;
      }
      SDL_Delay(10);
    }
    return false;
  }

 private:
  Display* display_ = nullptr;
  Window xwindow_ = 0;
};

void fill(platform::Drawing& drawing, platform::Bitmap& target, platform::TextRect area,
          platform::Colour colour) {
  auto solid = drawing.createBitmap(target.width(), target.height(), colour);
  drawing.copyArea(*solid, target, area);
}

TEST(SdlWindowTest, PresentingAreasShowsThemAndNothingElse) {
  const Xvfb server(640, 480);
  const auto& display = server.display();
  if (!display) VELTRANA_NEEDS_REAL_COMPONENT("Xvfb (Debian package xvfb) could not be started");
  ::setenv("DISPLAY", display->c_str(), 1);
  ::unsetenv("SDL_VIDEODRIVER");
  // That display has no session bus, and libdbus leaks when its search for one fails.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  platform::SdlVideo video;
  platform::SdlDrawing drawing;
  platform::SdlWindow window(drawing, 240, 320, kScale);
  ShownWindow shown(window);
  ASSERT_TRUE(shown.onX11());
  window.coverScreen();
  ASSERT_TRUE(shown.waitUntilShown());

  const platform::TextRect whole{0, 0, 240, 320};
  const platform::TextRect presented{20, 70, 222, 94};
  const platform::TextRect kept{18, 132, 223, 156};
  fill(drawing, window.screen(), whole, kMagenta);
  window.present();
  EXPECT_EQ(shown.at(100, 200), kMagenta);

  fill(drawing, window.screen(), presented, kGreen);
  fill(drawing, window.screen(), kept, kBlue);
  const std::array areas{presented};
  window.presentAreas(areas);
  for (const auto& [x, y] : {std::pair{20, 70}, {221, 93}, {120, 80}}) {
    EXPECT_EQ(shown.at(x, y), kGreen) << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{19, 70}, {20, 69}, {222, 93}, {120, 94}, {120, 140}}) {
    EXPECT_EQ(shown.at(x, y), kMagenta) << x << "," << y;
  }

  window.present();
  EXPECT_EQ(shown.at(120, 140), kBlue);
}

}  // namespace
}  // namespace veltrana::testing

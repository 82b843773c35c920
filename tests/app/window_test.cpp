// The viewer's own window on a real X server (Xvfb, started here): its title
// as a window manager reads it, the size it takes on a given screen, and the
// keys and clicks a user sends it (through XTest, as a keyboard and mouse do).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/page_layout.h"
#include "child.h"
#include "platform/front.h"
#include "platform/page_fit.h"
#include "real_component.h"
#include "temp_folder.h"
#include "xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veltrana::testing {
namespace {

using namespace std::chrono_literals;

constexpr platform::Size kPage{240, 320};
constexpr int kHeaderBottom = 34;  // the pictures' title band, where no value is drawn

// Polls until check holds or the time is up.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds within = 10s) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

class ViewerWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Starts a screen of that size; false (after marking the test) without one.
  bool startScreen(int width, int height) {
    server_ = std::make_unique<Xvfb>(width, height);
    if (!server_->display()) return false;
    display_ = XOpenDisplay(server_->display()->c_str());
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    return display_ != nullptr && XTestQueryExtension(display_, &event, &error, &major, &minor);
  }

  // What a desktop's panel leaves of the screen, as window managers publish it.
  void setWorkArea(long width, long height) {
    const long area[4] = {0, 0, width, height};
    XChangeProperty(display_, DefaultRootWindow(display_),
                    XInternAtom(display_, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(area), 4);
    XSync(display_, False);
  }

  // The viewer with no receiver to find: a connect fails at once and says so.
  void startViewer(std::vector<std::string> options) {
    const std::string empty = empty_.path().string();
    std::vector<std::string> argv{VELTRANA_VIEWER, "--gpsd", "off",       "--sys-root", empty,
                                  "--lock-dir",    empty,    "--seconds", "60"};
    argv.insert(argv.end(), options.begin(), options.end());
    viewer_.emplace(argv, ChildOptions{.out = Sink::Discard,
                                       .err = Sink::File,
                                       .errFile = errors_,
                                       .env = {{"DISPLAY", *server_->display()},
                                               {"SDL_VIDEODRIVER", std::nullopt},
                                               {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}}});
    ASSERT_TRUE(eventually([this] { return findWindow(); })) << "no viewer window";
  }

  bool findWindow() {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
      return false;
    }
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable && !property(children[i], "WM_NAME").empty()) {
        window_ = children[i];
      }
    }
    if (children != nullptr) XFree(children);
    return window_ != 0;
  }

  // A text property of the window, as a window manager reads it.
  std::string property(::Window window, const char* name) {
    XTextProperty text{};
    if (XGetTextProperty(display_, window, &text, XInternAtom(display_, name, False)) == 0) {
      return {};
    }
    std::string value(reinterpret_cast<const char*>(text.value), text.nitems);
    XFree(text.value);
    return value;
  }

  platform::Size size() {
    XWindowAttributes attributes{};
    XSync(display_, False);
    XGetWindowAttributes(display_, window_, &attributes);
    return {attributes.width, attributes.height};
  }

  // Which picture the title band of the window shows, at whatever scale.
  std::string shownPage() {
    const platform::Size window = size();
    const platform::TextRect placed = platform::fitPage(kPage, window);
    XImage* image =
        XGetImage(display_, window_, 0, 0, window.width, window.height, AllPlanes, ZPixmap);
    if (image == nullptr) return "nothing";
    std::string shown = "another picture";
    for (const auto& [name, picture] : pictures_) {
      bool same = true;
      for (int y = 0; y < kHeaderBottom && same; ++y) {
        for (int x = 0; x < kPage.width && same; ++x) {
          const platform::TextRect cell =
              platform::windowAreaOf(kPage, placed, {x, y, x + 1, y + 1});
          const unsigned long value = XGetPixel(image, cell.left, cell.top);
          const platform::Colour colour{static_cast<std::uint8_t>((value >> 16) & 0xFF),
                                        static_cast<std::uint8_t>((value >> 8) & 0xFF),
                                        static_cast<std::uint8_t>(value & 0xFF)};
          same = colour == picture->pixel(x, y);
        }
      }
      if (same) shown = name;
    }
    XDestroyImage(image);
    return shown;
  }

  bool shows(const std::string& page) {
    return eventually([&] { return shownPage() == page; }, 5s);
  }

  void press(KeySym key, bool withControl = false) {
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    if (withControl) XTestFakeKeyEvent(display_, control, True, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
    if (withControl) XTestFakeKeyEvent(display_, control, False, CurrentTime);
    XSync(display_, False);
  }

  // A click of the left button at a point of the window.
  void click(int x, int y) {
    int rootX = 0;
    int rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(display_, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }

  // A click on a page pixel, wherever the page lies in the window.
  void clickPage(int x, int y) {
    const auto cell =
        platform::windowAreaOf(kPage, platform::fitPage(kPage, size()), {x, y, x + 1, y + 1});
    click(cell.left, cell.top);
  }

  // What a window manager sends when the title bar's close button is clicked.
  void closeAsTheWindowManagerDoes() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &event);
    XSync(display_, False);
  }

  int failedSearches() {
    std::ifstream in(errors_);
    std::stringstream text;
    text << in.rdbuf();
    int count = 0;
    for (std::string line; std::getline(text, line);) {
      if (line.find("no serial port to try") != std::string::npos) ++count;
    }
    return count;
  }

  bool running() { return !viewer_->wait(0ms).has_value(); }

  TempFolder empty_;
  std::filesystem::path errors_ = empty_.path() / "errors.txt";
  std::unique_ptr<Xvfb> server_;
  Display* display_ = nullptr;
  ::Window window_ = 0;
  std::optional<Child> viewer_;
  std::unique_ptr<platform::Framework> headless_ =
      platform::makeFramework(platform::FrontOptions{.headless = true});
  std::map<std::string, std::unique_ptr<platform::Bitmap>> pictures_ = [this] {
    std::map<std::string, std::unique_ptr<platform::Bitmap>> loaded;
    for (const std::string name : {"Main", "Details", "Info"}) {
      const std::string file = name == "Main" ? "MainPage.bmp" : name + ".bmp";
      loaded[name] =
          headless_->drawing().loadBitmap(std::filesystem::path(VELTRANA_PAGES_DIR) / file);
    }
    return loaded;
  }();
};

#define VELTRANA_START_SCREEN(width, height)                                                     \
  if (!startScreen(width, height)) {                                                             \
    VELTRANA_NEEDS_REAL_COMPONENT("Xvfb with XTest (Debian package xvfb) could not be started"); \
  }

TEST_F(ViewerWindowTest, TitledVeltranaAndSizedToTheWorkAreaAtAWholeScale) {
  VELTRANA_START_SCREEN(1000, 1100);
  // 1100 high would take the page three times over; a panel leaves 1000.
  setWorkArea(1000, 1000);
  startViewer({});
  EXPECT_EQ(property(window_, "_NET_WM_NAME"), "Veltrana");
  EXPECT_EQ(property(window_, "WM_NAME"), "Veltrana");
  EXPECT_EQ(size(), (platform::Size{480, 640}));
  EXPECT_TRUE(shows("Main"));
  press(XK_Escape);
  EXPECT_EQ(viewer_->wait(10s), 0);
}

TEST_F(ViewerWindowTest, KeysTurnPagesAndConnectButReturnDoesNotClose) {
  VELTRANA_START_SCREEN(800, 800);
  startViewer({"--scale", "2"});
  ASSERT_TRUE(shows("Main"));

  press(XK_Return);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(running());
  EXPECT_EQ(shownPage(), "Main");

  press(XK_Left);
  EXPECT_TRUE(shows("Details"));
  press(XK_Right);
  EXPECT_TRUE(shows("Info"));
  press(XK_Right);
  EXPECT_TRUE(shows("Main"));

  // Each connects once, as a tap on Connect does; this one finds nothing.
  press(XK_c);
  EXPECT_TRUE(eventually([this] { return failedSearches() == 1; }));
  press(XK_space);
  EXPECT_TRUE(eventually([this] { return failedSearches() == 2; }));

  press(XK_q, true);
  EXPECT_EQ(viewer_->wait(10s), 0);
}

TEST_F(ViewerWindowTest, FullScreenScalesThePageAndTapsMapThroughIt) {
  VELTRANA_START_SCREEN(1000, 1100);
  startViewer({"--fullscreen"});
  ASSERT_TRUE(eventually([this] {
    return size() == platform::Size{1000, 1100};
  })) << size().width
      << "x" << size().height;
  ASSERT_TRUE(shows("Main"));

  click(60, 600);  // the band left of the page
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(shownPage(), "Main");
  clickPage(kLeftButton.left + 10, kLeftButton.top + 5);
  EXPECT_TRUE(shows("Details"));
  clickPage(kRightButton.right - 1, kRightButton.bottom - 1);
  EXPECT_TRUE(shows("Info"));

  // F11 gives the window back, at the scale that fits the screen.
  press(XK_F11);
  EXPECT_TRUE(eventually([this] {
    return size() == platform::Size{720, 960};
  })) << size().width
      << "x" << size().height;
  EXPECT_TRUE(shows("Info"));
  clickPage(kRightButton.left, kRightButton.top);
  EXPECT_TRUE(shows("Main"));
  press(XK_F11);
  EXPECT_TRUE(eventually([this] { return size() == platform::Size{1000, 1100}; }));
  closeAsTheWindowManagerDoes();
  EXPECT_EQ(viewer_->wait(10s), 0);
}

}  // namespace
}  // namespace veltrana::testing

// The desktop window front on a real display (windows.sh runs this under
// Xvfb): taps arrive as mouse clicks, letter keys as keys, work posted from other threads runs on
// the window's thread, the wait cursor shows, closing the window cancels.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/front.h"
#include "platform/win32/gdi/gdi_window.h"
#include "platform/win32/gdi/window_framework.h"

namespace veltrana::platform {
namespace {

struct Tap {
  int x;
  int y;
};

class RecordingDialog : public Dialog {
 public:
  explicit RecordingDialog(Framework& framework) : framework_(framework) {}
  MessageMap messageMap() override {
    return {[this](std::uint32_t, int x, int y) {
              taps.push_back({x, y});
              framework_.endModal(kDialogOk);
            },
            [this] { ++paints; }, nullptr,
            [this](char32_t key) {
              keys.push_back(key);
              framework_.endModal(kDialogOk);
            }};
  }
  std::vector<Tap> taps;
  std::vector<char32_t> keys;
  int paints = 0;

 private:
  Framework& framework_;
};

HWND windowOf(Framework& framework) { return static_cast<GdiWindow&>(framework.window()).handle(); }

TEST(WindowFrontTest, AClickIsATapInPagePixels) {
  WindowFramework framework(FrontOptions{.scale = 2});
  RecordingDialog dialog(framework);
  framework.window().coverScreen();
  ::PostMessageW(windowOf(framework), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(361, 611));
  EXPECT_EQ(framework.runModal(dialog), kDialogOk);
  ASSERT_EQ(dialog.taps.size(), 1u);
  EXPECT_EQ(dialog.taps[0].x, 180);
  EXPECT_EQ(dialog.taps[0].y, 305);
  EXPECT_GE(dialog.paints, 1);
}

// The pages' keys (F, S...) arrive as the lower-case letters SDL gives.
TEST(WindowFrontTest, ALetterKeyArrivesInLowerCase) {
  WindowFramework framework(FrontOptions{});
  RecordingDialog dialog(framework);
  ::PostMessageW(windowOf(framework), WM_KEYDOWN, VK_SHIFT, 0);  // no letter: not passed on
  ::PostMessageW(windowOf(framework), WM_KEYDOWN, 'F', 0);
  EXPECT_EQ(framework.runModal(dialog), kDialogOk);
  EXPECT_EQ(dialog.keys, std::vector<char32_t>{U'f'});
}

TEST(WindowFrontTest, PostedWorkRunsOnTheWindowsThread) {
  WindowFramework framework(FrontOptions{});
  RecordingDialog dialog(framework);
  const DWORD uiThread = ::GetCurrentThreadId();
  std::atomic<DWORD> ranOn{0};
  std::thread poster([&] {
    framework.post([&] {
      ranOn = ::GetCurrentThreadId();
      framework.endModal(kDialogOk);
    });
  });
  EXPECT_EQ(framework.runModal(dialog), kDialogOk);
  poster.join();
  EXPECT_EQ(ranOn.load(), uiThread);
}

TEST(WindowFrontTest, ClosingTheWindowCancels) {
  WindowFramework framework(FrontOptions{});
  RecordingDialog dialog(framework);
  ::PostMessageW(windowOf(framework), WM_CLOSE, 0, 0);
  EXPECT_EQ(framework.runModal(dialog), kDialogCancel);
}

TEST(WindowFrontTest, TheWaitCursorShowsWhileBusy) {
  WindowFramework framework(FrontOptions{});
  RecordingDialog dialog(framework);
  HCURSOR during = nullptr;
  framework.post([&] {
    framework.runBusy(
        [&] {
          framework.waitCursor().show();
          std::this_thread::sleep_for(std::chrono::milliseconds(600));
        },
        [] {});
    during = ::GetCursor();
    framework.waitCursor().restore();
    framework.endModal(kDialogOk);
  });
  framework.runModal(dialog);
  EXPECT_EQ(during, ::LoadCursorW(nullptr, IDC_WAIT));
}

}  // namespace
}  // namespace veltrana::platform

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

// Notes every tap, key and paint it is sent. A tap also ends the modal loop with kDialogOk, which
// is how a test that posts a click gets control back from runModal(). A key only gets recorded, so
// a test that posts keys must post something else that ends the loop, such as Escape, after them.
class RecordingDialog : public Dialog {
 public:
  explicit RecordingDialog(Framework& framework) : framework_(framework) {}
  MessageMap messageMap() override {
    return {[this](std::uint32_t, int x, int y) {
              taps.push_back({x, y});
              framework_.endModal(kDialogOk);
            },
            [this] { ++paints; }, nullptr, [this](char32_t key) { keys.push_back(key); }};
  }
  std::vector<Tap> taps;
  std::vector<char32_t> keys;
  int paints = 0;

 private:
  Framework& framework_;
};

// The cast is unchecked: the framework passed in must be one whose window is a GdiWindow.
HWND windowOf(Framework& framework) { return static_cast<GdiWindow&>(framework.window()).handle(); }

TEST(WindowFrontTest, AClickIsATapInPagePixels) {
  WindowFramework framework(FrontOptions{.scale = 2});
  RecordingDialog dialog(framework);
  framework.window().coverScreen();
  ::PostMessageW(windowOf(framework), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(361, 611));
  // The click was posted, not sent, so it waits in this thread's message queue until the modal
  // loop fetches it.
  EXPECT_EQ(framework.runModal(dialog), kDialogOk);
  ASSERT_EQ(dialog.taps.size(), 1u);
  // At scale 2 the odd client position 361,611 is 180.5,305.5 in page pixels, and both halves are
  // dropped.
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
  ::PostMessageW(windowOf(framework), WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(framework.runModal(dialog), kDialogCancel);
  EXPECT_EQ(dialog.keys, std::vector<char32_t>{U'f'});
}

// The client area's size, as the frame around it leaves it.
SIZE clientSize(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  return {client.right - client.left, client.bottom - client.top};
}

TEST(WindowFrontTest, WithoutAScaleThePageTakesTheLargestWholeOneTheWorkAreaHolds) {
  WindowFramework framework(FrontOptions{});
  HWND window = windowOf(framework);
  const SIZE client = clientSize(window);
  // The page is 240 by 320, so the scale can be read back from the client width. The test stops
  // here if the width is no whole multiple, because every later check rests on that scale.
  ASSERT_EQ(client.cx % 240, 0);
  const int scale = client.cx / 240;
  EXPECT_EQ(client.cy, 320 * scale);
  RECT work{};
  ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  // Adjusting an empty rectangle leaves just the frame: left and top go negative, so right minus
  // left is the width of both borders together, and bottom minus top includes the title bar.
  RECT frame{0, 0, 0, 0};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       0);
  const int roomWidth = work.right - work.left - (frame.right - frame.left);
  const int roomHeight = work.bottom - work.top - (frame.bottom - frame.top);
  EXPECT_LE(240 * scale, roomWidth);
  EXPECT_LE(320 * scale, roomHeight);
  // One step larger must fail in at least one direction. With room for 1000 by 700, scale 2 (480
  // by 640) fits, while scale 3 would fit in width (720) but not in height (960).
  EXPECT_TRUE(240 * (scale + 1) > roomWidth || 320 * (scale + 1) > roomHeight);
}

// In a window larger than the page at a whole scale, the page is centred and
// a click beside it is no tap.
TEST(WindowFrontTest, AClickMapsThroughTheScaleAndOffsetOfAResizedWindow) {
  WindowFramework framework(FrontOptions{.scale = 1});
  RecordingDialog dialog(framework);
  framework.window().coverScreen();
  HWND window = windowOf(framework);
  // SetWindowPos takes the outer size, so the wanted client area of 600 by 700 is first grown by
  // the frame.
  RECT frame{0, 0, 600, 700};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       0);
  ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
  // The offsets below hold only for this client size: 600 / 240 and 700 / 320 both round down to
  // 2, the page is then 480 by 640, and centring leaves (600 - 480) / 2 = 60 and (700 - 640) / 2 =
  // 30.
  ASSERT_EQ(clientSize(window).cx, 600);
  // The page is shown twice as large from 60,30.
  ::PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 300));
  ::PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60 + 361, 30 + 611));
  EXPECT_EQ(framework.runModal(dialog), kDialogOk);
  // The first click, at x = 30, lies left of the page's edge at 60. Had it counted as a tap, it
  // would have been recorded first and the position below would differ.
  ASSERT_EQ(dialog.taps.size(), 1u);
  EXPECT_EQ(dialog.taps[0].x, 180);
  EXPECT_EQ(dialog.taps[0].y, 305);
}

TEST(WindowFrontTest, KeysReachTheDialogAndOnlyEscapeCloses) {
  WindowFramework framework(FrontOptions{});
  RecordingDialog dialog(framework);
  HWND window = windowOf(framework);
  for (WPARAM key : {WPARAM{VK_RETURN}, WPARAM{VK_LEFT}, WPARAM{VK_RIGHT}, WPARAM{VK_SPACE},
                     WPARAM{'C'}, WPARAM{VK_F1}, WPARAM{VK_ESCAPE}}) {
    ::PostMessageW(window, WM_KEYDOWN, key, 1);
  }
  EXPECT_EQ(framework.runModal(dialog), kDialogCancel);
  // Return and F1 leave no entry, and Escape, posted last, shows only as the cancel result. The
  // order of the rest is the order of posting.
  EXPECT_EQ(dialog.keys, (std::vector<char32_t>{kKeyLeft, kKeyRight, U' ', U'c'}));
}

TEST(WindowFrontTest, PostedWorkRunsOnTheWindowsThread) {
  WindowFramework framework(FrontOptions{});
  RecordingDialog dialog(framework);
  const DWORD uiThread = ::GetCurrentThreadId();
  std::atomic<DWORD> ranOn{0};
  std::thread poster([&] {
    // Nothing else ends the modal loop in this test, so runModal() returns only if the posted work
    // is really run.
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
  // Posted before the loop starts, so the busy work runs from inside runModal(), as it would for a
  // dialog in use.
  framework.post([&] {
    framework.runBusy(
        [&] {
          framework.waitCursor().show();
          std::this_thread::sleep_for(std::chrono::milliseconds(600));
        },
        [] {});
    // Read after the busy work has ended but before restore(), while the wait cursor should still
    // be in place.
    during = ::GetCursor();
    framework.waitCursor().restore();
    framework.endModal(kDialogOk);
  });
  framework.runModal(dialog);
  // System cursors loaded with a null instance are shared, so the same cursor gives the same
  // handle and the two can be compared directly.
  EXPECT_EQ(during, ::LoadCursorW(nullptr, IDC_WAIT));
}

}  // namespace
}  // namespace veltrana::platform

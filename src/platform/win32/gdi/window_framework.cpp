/*
 * Runs the framework in a desktop window. Each dispatch applies the cursor wish, publishes the
 * message map, waits briefly and then drains the thread's message queue. Windows calls procedure,
 * which finds its object through the window's user data and passes the message to handle; from
 * there keys and clicks reach the map's callbacks. map_ is set only during a dispatch, and
 * messages arriving at other times get the default handling.
 */
#include "platform/win32/gdi/window_framework.h"

#include <windowsx.h>

namespace veltrana::platform {
namespace {

constexpr UINT kWakeMessage = WM_APP + 1;

// GetKeyState sets the high bit while a key is down, which makes its signed result negative.
bool held(int key) { return ::GetKeyState(key) < 0; }

// What a key means to the dialog, or 0 when nothing.
char32_t dialogKey(WPARAM key) {
  if (held(VK_CONTROL) || held(VK_MENU)) return 0;
  // Letter keys' codes are the capitals.
  if (key >= 'A' && key <= 'Z') return static_cast<char32_t>(key - 'A' + 'a');
  switch (key) {
    case VK_SPACE:
      return U' ';
    case VK_LEFT:
      return kKeyLeft;
    case VK_RIGHT:
      return kKeyRight;
    default:
      return 0;
  }
}

}  // namespace

// The base is built before window_, so the wake function must not be called until the window
// exists. It posts a message instead of sending one, so the calling thread does not wait for the
// window's thread.
WindowFramework::WindowFramework(const FrontOptions& options)
    : ModalFramework([this] { ::PostMessageW(window_.handle(), kWakeMessage, 0, 0); }),
      window_(drawing_, options.width, options.height, options.scale, &WindowFramework::procedure,
              this, options.fullScreen) {}

LRESULT CALLBACK WindowFramework::procedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WindowFramework*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages arrive before WM_NCCREATE has stored the pointer, and the rest of window
  // creation runs with map_ still null.
  if (self == nullptr || self->map_ == nullptr) {
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  return self->handle(window, message, wParam, lParam);
}

LRESULT WindowFramework::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const MessageMap& map = *map_;
  switch (message) {
    case WM_CLOSE:
      // Closing ends the dialog with a cancel and leaves the window itself alone; its destructor
      // destroys it.
      endModal(kDialogCancel);
      return 0;
    case WM_KEYDOWN:
      handleKey(wParam, lParam, map);
      return 0;
    case WM_LBUTTONDOWN:
      // Off the page (the bands beside it) is nowhere.
      if (const auto point = window_.pageAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
          point && map.stylusDown) {
        map.stylusDown(static_cast<std::uint32_t>(wParam), point->x, point->y);
      }
      return 0;
    case WM_SIZE:
      // The page moves and scales with the window: all of it is painted again.
      ::InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      ::BeginPaint(window, &paint);
      ::EndPaint(window, &paint);
      // BeginPaint and EndPaint only mark the window as painted, without which WM_PAINT would keep
      // coming. The drawing follows separately.
      paintAll(map);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel
    case WM_SETCURSOR:
      // Windows asks again whenever the mouse moves, and the default answer would bring back the
      // class's arrow.
      if (cursorShown_ && LOWORD(lParam) == HTCLIENT) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case kWakeMessage:
      // Nothing to do: its arrival has already ended the wait in dispatchFrontEvents.
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

void WindowFramework::handleKey(WPARAM key, LPARAM flags, const MessageMap& map) {
  // Return used to close the window: too easy to hit by chance.
  if (key == VK_ESCAPE || (key == 'Q' && held(VK_CONTROL))) {
    endModal(kDialogCancel);
    return;
  }
  constexpr LPARAM kRepeated = 1 << 30;  // the key was down before
  // Escape and Ctrl+Q are handled above this test and so act on repeats too. Below it, holding F11
  // toggles once instead of flickering.
  if ((flags & kRepeated) != 0) return;
  if (key == VK_F11) {
    window_.toggleFullScreen();
    return;
  }
  const char32_t meaning = dialogKey(key);
  if (meaning != 0 && map.keyDown) map.keyDown(meaning);
}

void WindowFramework::applyCursor() {
  const bool wanted = cursor_.wanted();
  // Acts only on a change, so the cursor is not set again on every pass of the loop.
  if (wanted == cursorShown_) return;
  cursorShown_ = wanted;
  ::SetCursor(::LoadCursorW(nullptr, wanted ? IDC_WAIT : IDC_ARROW));
}

void WindowFramework::dispatchFrontEvents(const MessageMap& map) {
  applyCursor();
  map_ = &map;
  ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 250, QS_ALLINPUT);
  // The wait ends on input, on a posted message or after 250 ms, so a changed cursor wish is
  // noticed even when no message comes. The loop then empties the queue before returning.
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  map_ = nullptr;
}

}  // namespace veltrana::platform

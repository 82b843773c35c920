#include "platform/win32/gdi/window_framework.h"

#include <windowsx.h>

namespace veltrana::platform {
namespace {

constexpr UINT kWakeMessage = WM_APP + 1;

}  // namespace

WindowFramework::WindowFramework(const FrontOptions& options)
    : ModalFramework([this] { ::PostMessageW(window_.handle(), kWakeMessage, 0, 0); }),
      window_(drawing_, options.width, options.height, options.scale, &WindowFramework::procedure,
              this) {}

LRESULT CALLBACK WindowFramework::procedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WindowFramework*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->map_ == nullptr) {
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  return self->handle(window, message, wParam, lParam);
}

LRESULT WindowFramework::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const MessageMap& map = *map_;
  const int scale = window_.scale();
  switch (message) {
    case WM_CLOSE:
      endModal(kDialogCancel);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) endModal(kDialogCancel);
      if (wParam == VK_RETURN) endModal(kDialogOk);
      // Letter keys' codes are the capitals.
      if (wParam >= 'A' && wParam <= 'Z' && map.keyDown) {
        map.keyDown(static_cast<char32_t>(wParam - 'A' + 'a'));
      }
      return 0;
    case WM_LBUTTONDOWN:
      if (map.stylusDown) {
        map.stylusDown(static_cast<std::uint32_t>(wParam), GET_X_LPARAM(lParam) / scale,
                       GET_Y_LPARAM(lParam) / scale);
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      ::BeginPaint(window, &paint);
      ::EndPaint(window, &paint);
      paintAll(map);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel
    case WM_SETCURSOR:
      if (cursorShown_ && LOWORD(lParam) == HTCLIENT) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case kWakeMessage:
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

void WindowFramework::applyCursor() {
  const bool wanted = cursor_.wanted();
  if (wanted == cursorShown_) return;
  cursorShown_ = wanted;
  ::SetCursor(::LoadCursorW(nullptr, wanted ? IDC_WAIT : IDC_ARROW));
}

void WindowFramework::dispatchFrontEvents(const MessageMap& map) {
  applyCursor();
  map_ = &map;
  ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 250, QS_ALLINPUT);
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  map_ = nullptr;
}

}  // namespace veltrana::platform

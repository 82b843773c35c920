/*
 * Shows a page-sized bitmap in a desktop window. Callers draw into the screen bitmap, and present
 * copies it to the client area, scaled and with black bands around it. Painting and the mapping of
 * clicks both use placement, worked out afresh from the current client size, so they agree after a
 * resize. Full screen swaps the window's style and size and keeps the earlier placement for the
 * way back.
 */
#include "platform/win32/gdi/gdi_window.h"

#include <stdexcept>
#include <string>

#include "platform/win32/gdi/gdi_bitmap.h"

namespace veltrana::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"VeltranaPage";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

// The class keeps the procedure of the first successful registration, so every window of this
// class in the process must use the same one.
void registerClass(WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kWindowClass;
  ::RegisterClassExW(&windowClass);  // a second window finds it registered already
}

// An icon of the bitmap, every pixel opaque.
HICON iconOf(const Bitmap& bitmap) {
  const auto& colour = GdiBitmap::of(bitmap);
  auto mask = GdiBitmap::create(colour.width(), colour.height());  // black: opaque
  if (!mask) return nullptr;
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour.handle();
  info.hbmMask = mask->handle();
  // CreateIconIndirect copies both bitmaps, so the mask may go when this returns. The caller owns
  // the icon and must destroy it.
  return ::CreateIconIndirect(&info);
}

// The frame's width and height around a client area.
Size frameSize() {
  // Adjusting an empty client rectangle leaves just the frame: a result of -8, -31, 8, 8 gives 16
  // by 39.
  RECT frame{0, 0, 0, 0};
  ::AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

void fillBlack(HDC target, int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  const RECT area{left, top, right, bottom};
  ::FillRect(target, &area, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
}

}  // namespace

int fittedScale(Size page) {
  RECT work{};
  if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) == FALSE) return 1;
  const Size frame = frameSize();
  // With a work area of 1920 by 1040 and a frame of 16 by 39, the page has 1904 by 1001 pixels to
  // fit into.
  return wholeScaleToFit(
      page, {work.right - work.left - frame.width, work.bottom - work.top - frame.height});
}

GdiWindow::GdiWindow(Drawing& drawing, int width, int height, int scale, WNDPROC procedure,
                     void* owner, bool fullScreen)
    : screen_(drawing.createBitmap(width, height, {})), fullScreen_(fullScreen) {
  registerClass(procedure);
  if (scale <= 0) scale = fittedScale({width, height});
  const Size frame = frameSize();
  // The size passed includes the frame: a page of 240 by 320 at scale 2 with a frame of 16 by 39
  // asks for 496 by 679. The procedure receives the owner through lpCreateParams while this call
  // is still running.
  window_ = ::CreateWindowExW(0, kWindowClass, L"Veltrana", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                              width * scale + frame.width, height * scale + frame.height, nullptr,
                              nullptr, ::GetModuleHandleW(nullptr), owner);
  if (window_ == nullptr || !screen_) {
    throw std::runtime_error("cannot open a window (error " + std::to_string(::GetLastError()) +
                             ")");
  }
}

GdiWindow::~GdiWindow() {
  ::DestroyWindow(window_);
  // The window goes first, as it may use the icons until then.
  for (HICON icon : icons_) {
    if (icon != nullptr) ::DestroyIcon(icon);
  }
}

void GdiWindow::setCaption(std::u16string_view caption) {
  ::SetWindowTextW(window_, std::wstring(caption.begin(), caption.end()).c_str());
}

void GdiWindow::setIcons(const Bitmap& large, const Bitmap& small) {
  HICON made[2] = {iconOf(small), iconOf(large)};  // ICON_SMALL is 0, ICON_BIG 1
  for (int which = 0; which < 2; ++which) {
    // When an icon can't be made, the one in use stays.
    if (made[which] == nullptr) continue;
    ::SendMessageW(window_, WM_SETICON, which, reinterpret_cast<LPARAM>(made[which]));
    // The old icon is destroyed only after the window has switched to the new one.
    if (icons_[which] != nullptr) ::DestroyIcon(icons_[which]);
    icons_[which] = made[which];
  }
}

// A screen the page's own size (the handheld's) gets the whole of it.
void GdiWindow::coverScreen() {
  if (::GetSystemMetrics(SM_CXSCREEN) == width() && ::GetSystemMetrics(SM_CYSCREEN) == height()) {
    fullScreen_ = true;
  }
  if (fullScreen_) enterFullScreen();
  ::ShowWindow(window_, SW_SHOW);
}

void GdiWindow::toggleFullScreen() {
  // fullScreen_ is the mode asked for, isFullScreen_ the one the window is in. Before the window
  // is shown only the first may be set; coverScreen then acts on it.
  fullScreen_ = !fullScreen_;
  if (fullScreen_) {
    enterFullScreen();
  } else {
    leaveFullScreen();
  }
}

void GdiWindow::enterFullScreen() {
  if (isFullScreen_) return;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor) ==
      FALSE) {
    return;
  }
  // The placement must be saved before style and size change, as leaveFullScreen returns to it.
  // The check of isFullScreen_ above keeps a second call from replacing it with the full-screen
  // placement.
  windowed_.length = sizeof windowed_;
  ::GetWindowPlacement(window_, &windowed_);
  // Setting GWL_STYLE replaces the whole style, so WS_VISIBLE has to be carried over.
  // SWP_FRAMECHANGED makes Windows apply the new frame.
  const RECT& screen = monitor.rcMonitor;
  ::SetWindowLongPtrW(window_, GWL_STYLE, WS_POPUP | (::IsWindowVisible(window_) ? WS_VISIBLE : 0));
  ::SetWindowPos(window_, HWND_TOP, screen.left, screen.top, screen.right - screen.left,
                 screen.bottom - screen.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  isFullScreen_ = true;
}

// Puts back the style first, then the saved placement. The last call moves nothing and only has
// the frame worked out again.
void GdiWindow::leaveFullScreen() {
  if (!isFullScreen_) return;
  ::SetWindowLongPtrW(window_, GWL_STYLE, kStyle | (::IsWindowVisible(window_) ? WS_VISIBLE : 0));
  ::SetWindowPlacement(window_, &windowed_);
  ::SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  isFullScreen_ = false;
}

TextRect GdiWindow::placement() const {
  RECT client{};
  ::GetClientRect(window_, &client);
  return fitPage(pageSize(), {client.right - client.left, client.bottom - client.top});
}

std::optional<Point> GdiWindow::pageAt(int x, int y) const {
  return pagePointAt(pageSize(), placement(), {x, y});
}

void GdiWindow::present() {
  HDC target = ::GetDC(window_);
  if (target == nullptr) return;
  RECT client{};
  ::GetClientRect(window_, &client);
  const TextRect placed = placement();
  // The bands beside the page are black.
  fillBlack(target, 0, 0, client.right, placed.top);
  // The top and bottom bands span the whole width, the side bands just the page's height, so none
  // overlap. For a page at 10, 0, 490, 640 in a client area of 500 by 640, only the strips 0 to 10
  // and 490 to 500 are filled.
  fillBlack(target, 0, placed.bottom, client.right, client.bottom);
  fillBlack(target, 0, placed.top, placed.left, placed.bottom);
  fillBlack(target, placed.right, placed.top, client.right, placed.bottom);
  MemoryDc picture(GdiBitmap::of(*screen_).handle());
  const int shownWidth = placed.right - placed.left;
  const int shownHeight = placed.bottom - placed.top;
  // At the page's own size a plain copy keeps every pixel as it is.
  if (shownWidth == width() && shownHeight == height()) {
    ::BitBlt(target, placed.left, placed.top, width(), height(), picture.get(), 0, 0, SRCCOPY);
  } else {
    // Below the page's size, averaging keeps the texts readable.
    ::SetStretchBltMode(target, shownWidth < width() ? HALFTONE : COLORONCOLOR);
    ::StretchBlt(target, placed.left, placed.top, shownWidth, shownHeight, picture.get(), 0, 0,
                 width(), height(), SRCCOPY);
  }
  ::ReleaseDC(window_, target);
}

}  // namespace veltrana::platform

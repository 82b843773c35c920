#include "platform/win32/gdi/gdi_window.h"

#include <stdexcept>
#include <string>

#include "platform/win32/gdi/gdi_bitmap.h"

namespace veltrana::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"VeltranaPage";
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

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
  return ::CreateIconIndirect(&info);
}

}  // namespace

GdiWindow::GdiWindow(Drawing& drawing, int width, int height, int scale, WNDPROC procedure,
                     void* owner)
    : screen_(drawing.createBitmap(width, height, {})), scale_(scale) {
  registerClass(procedure);
  RECT frame{0, 0, width * scale, height * scale};
  ::AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  window_ = ::CreateWindowExW(0, kWindowClass, L"Veltrana", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), owner);
  if (window_ == nullptr || !screen_) {
    throw std::runtime_error("cannot open a window (error " + std::to_string(::GetLastError()) +
                             ")");
  }
}

GdiWindow::~GdiWindow() {
  ::DestroyWindow(window_);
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
    if (made[which] == nullptr) continue;
    ::SendMessageW(window_, WM_SETICON, which, reinterpret_cast<LPARAM>(made[which]));
    if (icons_[which] != nullptr) ::DestroyIcon(icons_[which]);
    icons_[which] = made[which];
  }
}

// A screen the page's own size (the handheld's) gets the whole of it.
void GdiWindow::coverScreen() {
  if (::GetSystemMetrics(SM_CXSCREEN) == width() && ::GetSystemMetrics(SM_CYSCREEN) == height() &&
      scale_ == 1) {
    ::SetWindowLongPtrW(window_, GWL_STYLE, WS_POPUP);
    ::SetWindowPos(window_, HWND_TOP, 0, 0, width(), height(), SWP_NOREDRAW | SWP_FRAMECHANGED);
  }
  ::ShowWindow(window_, SW_SHOW);
}

void GdiWindow::present() {
  HDC target = ::GetDC(window_);
  if (target == nullptr) return;
  MemoryDc picture(GdiBitmap::of(*screen_).handle());
  if (scale_ == 1) {
    ::BitBlt(target, 0, 0, width(), height(), picture.get(), 0, 0, SRCCOPY);
  } else {
    ::StretchBlt(target, 0, 0, width() * scale_, height() * scale_, picture.get(), 0, 0, width(),
                 height(), SRCCOPY);
  }
  ::ReleaseDC(window_, target);
}

}  // namespace veltrana::platform

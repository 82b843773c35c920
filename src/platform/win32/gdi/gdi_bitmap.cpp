/*
 * Creates the 32-bit memory surfaces that GDI draws into and reads single pixels back from them. A
 * MemoryDc selects a surface's bitmap into a device context for as long as it lives, and puts the
 * earlier one back before it deletes the context.
 */
#include "platform/win32/gdi/gdi_bitmap.h"

namespace veltrana::platform {

std::unique_ptr<GdiBitmap> GdiBitmap::create(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return nullptr;
  if (bits == nullptr) {
    ::DeleteObject(bitmap);
    return nullptr;
  }
  return std::unique_ptr<GdiBitmap>(
      new GdiBitmap(bitmap, static_cast<std::uint32_t*>(bits), width, height));
}

Colour GdiBitmap::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  ::GdiFlush();  // drawing may still be batched
  // The index is worked out in size_t: with width 240, x 5 and y 2 it is 485. A value of
  // 0x00123456 gives 0x12, 0x34 and 0x56.
  const std::uint32_t value = pixels_[static_cast<std::size_t>(y) * width_ + x];
  return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value)};
}

MemoryDc::MemoryDc(HBITMAP bitmap) : dc_(::CreateCompatibleDC(nullptr)) {
  previous_ = dc_ == nullptr ? nullptr : ::SelectObject(dc_, bitmap);
}

MemoryDc::~MemoryDc() {
  if (dc_ == nullptr) return;
  ::SelectObject(dc_, previous_);
  ::DeleteDC(dc_);
}

}  // namespace veltrana::platform

#pragma once
// A memory surface backed by a 32-bit top-down DIB section, so GDI draws into
// it and its pixels can be read directly.
#include <windows.h>

#include <cstdint>
#include <memory>

#include "platform/drawing.h"

namespace veltrana::platform {

class GdiBitmap final : public Bitmap {
 public:
  // Null when the system has no memory for it.
  static std::unique_ptr<GdiBitmap> create(int width, int height);
  ~GdiBitmap() override { ::DeleteObject(bitmap_); }
  GdiBitmap(const GdiBitmap&) = delete;
  GdiBitmap& operator=(const GdiBitmap&) = delete;

  int width() const override { return width_; }
  int height() const override { return height_; }
  Colour pixel(int x, int y) const override;
  HBITMAP handle() const { return bitmap_; }
  // 0x00RRGGBB per pixel, row by row from the top.
  const std::uint32_t* pixels() const { return pixels_; }

  static GdiBitmap& of(Bitmap& bitmap) { return static_cast<GdiBitmap&>(bitmap); }
  static const GdiBitmap& of(const Bitmap& bitmap) { return static_cast<const GdiBitmap&>(bitmap); }

 private:
  GdiBitmap(HBITMAP bitmap, std::uint32_t* pixels, int width, int height)
      : bitmap_(bitmap), pixels_(pixels), width_(width), height_(height) {}

  HBITMAP bitmap_;
  std::uint32_t* pixels_;
  int width_;
  int height_;
};

// A memory device context with a bitmap selected into it for one operation.
class MemoryDc {
 public:
  explicit MemoryDc(HBITMAP bitmap);
  ~MemoryDc();
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

}  // namespace veltrana::platform

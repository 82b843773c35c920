#pragma once
// A memory surface backed by an SDL surface in 32-bit XRGB.
#include <SDL.h>

#include "platform/drawing.h"

namespace veltrana::platform {

class SdlBitmap final : public Bitmap {
 public:
  // Takes ownership of surface, which must be in kFormat.
  explicit SdlBitmap(SDL_Surface* surface) : surface_(surface) {}
  ~SdlBitmap() override { SDL_FreeSurface(surface_); }
  SdlBitmap(const SdlBitmap&) = delete;
  SdlBitmap& operator=(const SdlBitmap&) = delete;

  static constexpr Uint32 kFormat = SDL_PIXELFORMAT_RGB888;

  int width() const override { return surface_->w; }
  int height() const override { return surface_->h; }
  Colour pixel(int x, int y) const override;
  SDL_Surface* surface() const { return surface_; }

  static SdlBitmap& of(Bitmap& bitmap) { return static_cast<SdlBitmap&>(bitmap); }
  static const SdlBitmap& of(const Bitmap& bitmap) { return static_cast<const SdlBitmap&>(bitmap); }

 private:
  SDL_Surface* surface_;
};

}  // namespace veltrana::platform

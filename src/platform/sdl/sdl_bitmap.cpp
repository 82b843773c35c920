/*
 * Reads one pixel back from a 32-bit surface, giving a default colour for points outside it.
 */
#include "platform/sdl/sdl_bitmap.h"

#include <cstring>

namespace veltrana::platform {

Colour SdlBitmap::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= surface_->w || y >= surface_->h) return {};
  // Rows lie pitch bytes apart, which can be more than width times 4.
  const auto* row = static_cast<const Uint8*>(surface_->pixels) +
                    static_cast<std::ptrdiff_t>(y) * surface_->pitch;
  Uint32 value = 0;
  std::memcpy(&value, row + static_cast<std::ptrdiff_t>(x) * 4, sizeof value);
  Uint8 r = 0, g = 0, b = 0;
  SDL_GetRGB(value, surface_->format, &r, &g, &b);
  return {r, g, b};
}

}  // namespace veltrana::platform

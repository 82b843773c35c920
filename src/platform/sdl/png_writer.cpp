/*
 * Converts the surface to packed 24-bit RGB and lets libpng's simplified interface write it.
 */
#include "platform/sdl/png_writer.h"

#include <png.h>

namespace veltrana::platform {

bool writePng(SDL_Surface* surface, const std::filesystem::path& file) {
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGB24, 0);
  if (rgb == nullptr) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(rgb->w);
  image.height = static_cast<png_uint_32>(rgb->h);
  image.format = PNG_FORMAT_RGB;
  // libpng counts the row stride in components; at one byte each that equals SDL's pitch, padding
  // included.
  const bool written =
      png_image_write_to_file(&image, file.c_str(), 0, rgb->pixels, rgb->pitch, nullptr) != 0;
  png_image_free(&image);
  SDL_FreeSurface(rgb);
  return written;
}

}  // namespace veltrana::platform

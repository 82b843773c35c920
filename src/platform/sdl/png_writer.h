#pragma once
#include <SDL.h>

#include <filesystem>

namespace veltrana::platform {

// Writes the surface as an 8-bit RGB PNG. False when the file cannot be written.
bool writePng(SDL_Surface* surface, const std::filesystem::path& file);

}  // namespace veltrana::platform

#pragma once
// PNG files without a compression library: the image data goes into stored
// (uncompressed) deflate blocks, which every PNG reader takes.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace veltrana::platform {

// rgb holds width * height pixels of three bytes, row by row from the top.
std::vector<std::uint8_t> encodePng(std::span<const std::uint8_t> rgb, int width, int height);
bool writePng(const std::filesystem::path& file, std::span<const std::uint8_t> rgb, int width,
              int height);

}  // namespace veltrana::platform

/*
 * Writes small test bitmaps, looks up file identities on the real disk and counts pixels, so tests
 * can check pictures drawn from known colours.
 */
#include "app_test_support.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>

#include "platform/host_platform.h"

namespace veltrana::testing {
namespace {

// Least significant byte first, the order BMP headers use: 54 in four bytes is 54, 0, 0, 0.
void putLittle(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

void writeSolidBmp(const std::filesystem::path& file, int width, int height,
                   platform::Colour colour) {
  // BMP rows are padded to a multiple of four bytes: width 3 needs 9 bytes and takes 12.
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
  const std::uint32_t pixelBytes = rowBytes * static_cast<std::uint32_t>(height);
  std::ofstream out(file, std::ios::binary);
  out.put('B');
  out.put('M');
  // The pixels follow a 14-byte file header and a 40-byte info header, 54 bytes together.
  putLittle(out, 54 + pixelBytes, 4);
  putLittle(out, 0, 4);
  putLittle(out, 54, 4);
  putLittle(out, 40, 4);
  putLittle(out, static_cast<std::uint32_t>(width), 4);
  putLittle(out, static_cast<std::uint32_t>(height), 4);
  putLittle(out, 1, 2);
  putLittle(out, 24, 2);
  for (int i = 0; i < 6; ++i) putLittle(out, 0, 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // BMP stores each pixel as blue, green, red.
      out.put(static_cast<char>(colour.blue));
      out.put(static_cast<char>(colour.green));
      out.put(static_cast<char>(colour.red));
    }
    for (std::uint32_t pad = static_cast<std::uint32_t>(width) * 3; pad < rowBytes; ++pad) {
      out.put(0);
    }
  }
}

std::optional<platform::FileIdentity> PicturesOnDisk::identify(const std::filesystem::path& path) {
  return platform::HostFiles().identify(path);
}

int countPixels(const platform::Bitmap& bitmap, const platform::TextRect& box,
                platform::Colour colour) {
  int count = 0;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      if (bitmap.pixel(x, y) == colour) ++count;
    }
  }
  return count;
}

}  // namespace veltrana::testing

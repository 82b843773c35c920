/*
 * Draws into bitmaps and reads single pixels back, so GDI output is checked by counting coloured
 * pixels rather than against stored pictures. The PNG encoder is tested twice: on two pixels, byte
 * for byte, and through savePng on a whole page, where the size, the ending and a failed write are
 * looked at.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/win32/gdi/gdi_drawing.h"
#include "platform/win32/gdi/png_encoder.h"
#include "temp_folder.h"

namespace veltrana::platform {
namespace {

constexpr Colour kWhite{255, 255, 255};
constexpr Colour kGreen{0, 255, 0};

// right and bottom are exclusive, so neighbouring areas can share a border without counting a
// pixel twice. A shade that differs from the background counts as one pixel, however faint.
int countNot(const Bitmap& bitmap, Colour background, int left, int top, int right, int bottom) {
  int count = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) count += bitmap.pixel(x, y) == background ? 0 : 1;
  }
  return count;
}

TEST(GdiDrawingTest, LoadsThePagesAndRefusesWhatIsNoBitmap) {
  GdiDrawing drawing;
  auto page = drawing.loadBitmap(std::filesystem::path(VELTRANA_PAGES_DIR) / "MainPage.bmp");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width(), 240);
  EXPECT_EQ(page->height(), 320);
  testing::TempFolder folder;
  // The text begins with BM, the mark of a bitmap file, so the loader has to look further to
  // refuse it. The unnamed stream closes at the end of this statement, before the file is read.
  std::ofstream(folder.path() / "bad.bmp", std::ios::binary) << "BM not a picture";
  EXPECT_FALSE(drawing.loadBitmap(folder.path() / "bad.bmp"));
  EXPECT_FALSE(drawing.loadBitmap(folder.path() / "missing.bmp"));
}

TEST(GdiDrawingTest, TextIsCentredAtTheTopAndClippedToItsBox) {
  GdiDrawing drawing;
  auto surface = drawing.createBitmap(240, 100, kWhite);
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->pixel(0, 0), kWhite);
  EXPECT_EQ(drawing.fontProblem({}), "");  // GDI always finds a face for "Arial"
  const TextRect box{20, 10, 220, 30};     // shorter than the 25-pixel cell
  drawing.drawText(*surface, box, u"GPS not connected", kGreen, {});
  EXPECT_GT(countNot(*surface, kWhite, box.left, box.top, box.right, box.bottom), 50);
  EXPECT_EQ(countNot(*surface, kWhite, 0, 0, 240, box.top), 0);
  EXPECT_EQ(countNot(*surface, kWhite, 0, box.bottom, 240, 100), 0);
  EXPECT_EQ(countNot(*surface, kWhite, 0, 0, box.left, 100), 0);
  // Centred: about as much ink left of the middle as right of it.
  const int left = countNot(*surface, kWhite, box.left, box.top, 120, box.bottom);
  const int right = countNot(*surface, kWhite, 120, box.top, box.right, box.bottom);
  // The box runs from 20 to 220, so 120 is its middle. The halves may differ by a fifth of all the
  // ink, because the letters on the two sides are not the same.
  EXPECT_NEAR(left, right, (left + right) / 5);
}

TEST(GdiDrawingTest, BlockCopyTakesTheTopLeftCorner) {
  GdiDrawing drawing;
  auto source = drawing.createBitmap(10, 10, kGreen);
  auto target = drawing.createBitmap(20, 20, kWhite);
  drawing.blockCopy(*source, *target, 5, 5);
  EXPECT_EQ(target->pixel(4, 4), kGreen);
  EXPECT_EQ(target->pixel(5, 5), kWhite);
  EXPECT_EQ(target->pixel(20, 0), Colour{});  // outside
}

// The bytes of a two-pixel picture as zlib and libpng would make them.
TEST(PngEncoderTest, StoredBlocksInAValidFile) {
  const std::uint8_t rgb[] = {255, 0, 0, 0, 0, 255};
  const auto png = encodePng(rgb, 2, 1);
  const std::string expected =
      "89504e470d0a1a0a0000000d49484452000000020000000108020000007b40e8dd000000124944415478"
      "01010700f8ff00ff00000000ff070001ff5536bac70000000049454e44ae426082";
  std::string hex;
  for (std::uint8_t byte : png) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  EXPECT_EQ(hex, expected);
}

TEST(PngEncoderTest, LargePicturesSpanSeveralBlocks) {
  GdiDrawing drawing;
  // Each row is a filter byte and 720 colour bytes, 230720 bytes in all, and a stored block holds
  // at most 65535.
  auto page = drawing.createBitmap(240, 320, kGreen);  // 230 kB of rows: four blocks
  testing::TempFolder folder;
  const auto file = folder.path() / "page.png";
  ASSERT_TRUE(drawing.savePng(*page, file));
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_GT(bytes.size(), 240u * 320 * 3);
  // The closing chunk holds no data, so the file ends with its four-letter type and a four-byte
  // checksum.
  EXPECT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND");
  EXPECT_FALSE(drawing.savePng(*page, folder.path() / "missing" / "page.png"));
}

}  // namespace
}  // namespace veltrana::platform

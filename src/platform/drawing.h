#pragma once
// Bitmaps, memory surfaces, text in a rectangle, block copy, lines, circles
// and filled rectangles: what a page paint needs, without the window
// system's types.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::platform {

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Colour&) const = default;
};

// Left, top, right, bottom in pixels; right and bottom lie just outside.
struct TextRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const TextRect&) const = default;
};

struct FontSpec {
  int cellHeight = 25;  // pixels from the top of the tallest glyph to the lowest
  bool bold = true;
  std::string_view face = "Arial";  // a family name the system resolves
};

// A memory surface in 24-bit colour.
class Bitmap {
 public:
  virtual ~Bitmap() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Black outside the surface.
  virtual Colour pixel(int x, int y) const = 0;
};

class Drawing {
 public:
  virtual ~Drawing() = default;
  // Null when the file is missing or not a readable BMP.
  virtual std::unique_ptr<Bitmap> loadBitmap(const std::filesystem::path& file) = 0;
  virtual std::unique_ptr<Bitmap> createBitmap(int width, int height, Colour fill) = 0;
  // Empty when the font can be drawn with; otherwise what is missing and how
  // to get it.
  virtual std::string fontProblem(const FontSpec& font) = 0;
  // Centred horizontally at the top of rect, clipped to rect; the pixels
  // between the letters stay as they were.
  virtual void drawText(Bitmap& target, const TextRect& rect, std::u16string_view text,
                        Colour colour, const FontSpec& font) = 0;
  // How wide drawText would draw text, in pixels; 0 without the font.
  virtual int textWidth(std::u16string_view text, const FontSpec& font) = 0;
  // Copies width x height pixels from 0,0 of source to 0,0 of destination.
  virtual void blockCopy(const Bitmap& source, Bitmap& destination, int width, int height) = 0;
  // Copies the pixels of area from source to the same place in destination.
  virtual void copyArea(const Bitmap& source, Bitmap& destination, const TextRect& area) = 0;
  virtual bool savePng(const Bitmap& bitmap, const std::filesystem::path& file) = 0;
  // Every primitive below drops what falls outside the surface.
  virtual void fillRect(Bitmap& target, const TextRect& area, Colour colour) = 0;
  // One pixel wide, both ends drawn.
  void drawLine(Bitmap& target, int x0, int y0, int x1, int y1, Colour colour);
  // The one-pixel outline, or the whole disc when filled.
  void drawCircle(Bitmap& target, int centreX, int centreY, int radius, Colour colour,
                  bool filled = false);

 protected:
  // A front where each fill has a set-up cost shares it over the runs.
  virtual void fillRects(Bitmap& target, std::span<const TextRect> areas, Colour colour);
};

// Lines and circles as runs of one pixel row, so that every front fills the
// very same pixels with its own rectangle fill.
void lineRuns(int x0, int y0, int x1, int y1, const std::function<void(const TextRect&)>& run);
void circleRuns(int centreX, int centreY, int radius, bool filled,
                const std::function<void(const TextRect&)>& run);

}  // namespace veltrana::platform

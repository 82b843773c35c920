/*
 * Declares the GDI implementation of Drawing, which makes bitmaps and then draws on, copies and
 * saves them. The only state kept between calls is the font cache, which fontFor fills on demand.
 */
#pragma once
// Drawing with GDI into DIB sections. Used on one thread at a time.
#include <windows.h>

#include <map>
#include <string>

#include "platform/drawing.h"

namespace veltrana::platform {

class GdiDrawing final : public Drawing {
 public:
  GdiDrawing() = default;
  ~GdiDrawing() override;
  // A copy would hold the same font handles and delete them a second time.
  GdiDrawing(const GdiDrawing&) = delete;
  GdiDrawing& operator=(const GdiDrawing&) = delete;

  std::unique_ptr<Bitmap> loadBitmap(const std::filesystem::path& file) override;
  std::unique_ptr<Bitmap> createBitmap(int width, int height, Colour fill) override;
  std::string fontProblem(const FontSpec& font) override;
  void drawText(Bitmap& target, const TextRect& rect, std::u16string_view text, Colour colour,
                const FontSpec& font) override;
  int textWidth(std::u16string_view text, const FontSpec& font) override;
  void blockCopy(const Bitmap& source, Bitmap& destination, int width, int height) override;
  void copyArea(const Bitmap& source, Bitmap& destination, const TextRect& area) override;
  bool savePng(const Bitmap& bitmap, const std::filesystem::path& file) override;
  void fillRect(Bitmap& target, const TextRect& area, Colour colour) override;

 protected:
  void fillRects(Bitmap& target, std::span<const TextRect> areas, Colour colour) override;

 private:
  HFONT fontFor(const FontSpec& spec);

  struct FontKey {
    std::string face;
    int cellHeight;
    bool bold;
    // Orders by face, then height, then weight, as the map needs. A field added above becomes part
    // of the key by itself.
    auto operator<=>(const FontKey&) const = default;
  };
  std::map<FontKey, HFONT> fonts_;
};

}  // namespace veltrana::platform

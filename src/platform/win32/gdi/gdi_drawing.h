#pragma once
// Drawing with GDI into DIB sections. Used on one thread at a time.
#include <windows.h>

#include <map>
#include <string>

#include "platform/drawing.h"

namespace veltrana::platform {

class GdiDrawing final : public Drawing {
 public:
  explicit GdiDrawing(std::wstring fontFace = L"Arial") : fontFace_(std::move(fontFace)) {}
  ~GdiDrawing() override;
  GdiDrawing(const GdiDrawing&) = delete;
  GdiDrawing& operator=(const GdiDrawing&) = delete;

  std::unique_ptr<Bitmap> loadBitmap(const std::filesystem::path& file) override;
  std::unique_ptr<Bitmap> createBitmap(int width, int height, Colour fill) override;
  void drawText(Bitmap& target, const TextRect& rect, std::u16string_view text, Colour colour,
                const FontSpec& font) override;
  void blockCopy(const Bitmap& source, Bitmap& destination, int width, int height) override;
  bool savePng(const Bitmap& bitmap, const std::filesystem::path& file) override;

 private:
  HFONT fontFor(const FontSpec& spec);

  std::wstring fontFace_;
  std::map<std::pair<int, bool>, HFONT> fonts_;  // by cell height and weight
};

}  // namespace veltrana::platform

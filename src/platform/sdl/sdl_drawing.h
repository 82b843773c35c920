#pragma once
// Drawing over SDL surfaces and SDL2_ttf. Used on one thread at a time.
#include <SDL_ttf.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "platform/drawing.h"
#include "platform/sdl/font_lookup.h"

namespace veltrana::platform {

class SdlDrawing final : public Drawing {
 public:
  SdlDrawing();
  ~SdlDrawing() override;
  SdlDrawing(const SdlDrawing&) = delete;
  SdlDrawing& operator=(const SdlDrawing&) = delete;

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

 private:
  // Null, said once, when the face cannot be had.
  TTF_Font* fontFor(const FontSpec& spec);
  TTF_Font* openFont(const FontSpec& spec);

  FontconfigSession fontconfig_;
  bool ttfReady_ = false;
  bool fontWarned_ = false;
  // By pattern and cell height, null for a face not found; opening a face per
  // text is slow.
  std::map<std::pair<std::string, int>, TTF_Font*> fonts_;
};

}  // namespace veltrana::platform

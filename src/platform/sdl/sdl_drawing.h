#pragma once
// Drawing over SDL surfaces and SDL2_ttf. Used on one thread at a time.
#include <SDL_ttf.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/drawing.h"

namespace veltrana::platform {

class SdlDrawing final : public Drawing {
 public:
  explicit SdlDrawing(std::filesystem::path fontFile);
  ~SdlDrawing() override;
  SdlDrawing(const SdlDrawing&) = delete;
  SdlDrawing& operator=(const SdlDrawing&) = delete;

  std::unique_ptr<Bitmap> loadBitmap(const std::filesystem::path& file) override;
  std::unique_ptr<Bitmap> createBitmap(int width, int height, Colour fill) override;
  void drawText(Bitmap& target, const TextRect& rect, std::u16string_view text, Colour colour,
                const FontSpec& font) override;
  void blockCopy(const Bitmap& source, Bitmap& destination, int width, int height) override;
  bool savePng(const Bitmap& bitmap, const std::filesystem::path& file) override;

 private:
  TTF_Font* fontFor(const FontSpec& spec);

  std::filesystem::path fontFile_;
  bool ttfReady_ = false;
  bool fontWarned_ = false;
  std::map<int, TTF_Font*> fonts_;  // by cell height; opening a face per text is slow
};

}  // namespace veltrana::platform

/*
 * Loads, paints, copies and saves pictures as SDL surfaces, and sets text with SDL2_ttf. Drawing
 * and measuring text both get their face from fontFor, which asks openFont; that looks in the
 * cache first and goes to fontconfig and openWithCellHeight on a miss. Opened fonts stay open
 * until the destructor. A Bitmap passed in is cast to SdlBitmap without a check, so it must be
 * one.
 */
#include "platform/sdl/sdl_drawing.h"

#include "platform/diagnostics.h"
#include "platform/sdl/font_lookup.h"
#include "platform/sdl/png_writer.h"
#include "platform/sdl/sdl_bitmap.h"
#include "platform/text.h"

namespace veltrana::platform {
namespace {

// Debian's metric-compatible stand-ins for Arial and its kin.
constexpr const char* kFontPackage = "fonts-liberation2";

// The largest point size whose cell height does not exceed the asked one.
TTF_Font* openWithCellHeight(const FontFile& file, int cellHeight) {
  // Tries sizes downwards from the cell height. For a cell of 20, a face 23 high at 20 points and
  // 21 high at 18 is passed over until 17 points gives 20. One point is never tried, so a cell
  // height of 1 or less yields null.
  for (int points = cellHeight; points > 1; --points) {
    TTF_Font* font = TTF_OpenFontIndex(file.path.c_str(), points, file.index);
    if (font == nullptr) return nullptr;
    if (TTF_FontHeight(font) <= cellHeight) return font;
    TTF_CloseFont(font);
  }
  return nullptr;
}

}  // namespace

SdlDrawing::SdlDrawing() { ttfReady_ = TTF_Init() == 0; }

SdlDrawing::~SdlDrawing() {
  // Fonts must close before TTF_Quit shuts the library down; null entries are lookups that failed.
  for (auto& [key, font] : fonts_) {
    if (font != nullptr) TTF_CloseFont(font);
  }
  if (ttfReady_) TTF_Quit();
}

std::unique_ptr<Bitmap> SdlDrawing::loadBitmap(const std::filesystem::path& file) {
  SDL_Surface* loaded = SDL_LoadBMP(file.c_str());
  if (loaded == nullptr) return nullptr;
  SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SdlBitmap::kFormat, 0);
  SDL_FreeSurface(loaded);
  if (converted == nullptr) return nullptr;
  return std::make_unique<SdlBitmap>(converted);
}

std::unique_ptr<Bitmap> SdlDrawing::createBitmap(int width, int height, Colour fill) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SdlBitmap::kFormat);
  if (surface == nullptr) return nullptr;
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, fill.red, fill.green, fill.blue));
  return std::make_unique<SdlBitmap>(surface);
}

std::string SdlDrawing::fontProblem(const FontSpec& font) {
  if (!ttfReady_) return std::string("cannot start the font renderer: ") + TTF_GetError();
  if (openFont(font) != nullptr) return {};
  return "no font matches \"" + fontPattern(font) + "\" for the page texts; install the " +
         kFontPackage + " package (apt-get install " + kFontPackage + ")";
}

TTF_Font* SdlDrawing::fontFor(const FontSpec& spec) {
  TTF_Font* font = ttfReady_ ? openFont(spec) : nullptr;
  // fontProblem calls openFont again, but the failure is cached by then, so the search is not
  // repeated. One flag serves all specs.
  if (font == nullptr && !fontWarned_) diagnose(Source::Program, fontProblem(spec));
  fontWarned_ = fontWarned_ || font == nullptr;
  return font;
}

TTF_Font* SdlDrawing::openFont(const FontSpec& spec) {
  const std::string pattern = fontPattern(spec);
  const auto key = std::make_pair(pattern, spec.cellHeight);
  if (auto found = fonts_.find(key); found != fonts_.end()) return found->second;
  const std::optional<FontFile> file = findFontFile(pattern);
  TTF_Font* font = file ? openWithCellHeight(*file, spec.cellHeight) : nullptr;
  // A face that is not there is not looked for again at every text.
  fonts_.emplace(key, font);
  if (font == nullptr) return nullptr;
  const char* style = TTF_FontFaceStyleName(font);
  // When the best match has no "Bold" in its style name, as when only a regular face is installed,
  // SDL2_ttf thickens the glyphs itself.
  if (spec.bold && (style == nullptr || std::string(style).find("Bold") == std::string::npos)) {
    TTF_SetFontStyle(font, TTF_STYLE_BOLD);
  }
  return font;
}

void SdlDrawing::drawText(Bitmap& target, const TextRect& rect, std::u16string_view text,
                          Colour colour, const FontSpec& font) {
  TTF_Font* face = fontFor(font);
  std::string utf8 = utf16ToUtf8(text);
  if (face == nullptr || utf8.empty()) return;
  SDL_Surface* rendered = TTF_RenderUTF8_Blended(
      face, utf8.c_str(), SDL_Color{colour.red, colour.green, colour.blue, 255});
  if (rendered == nullptr) return;
  SDL_Surface* destination = SdlBitmap::of(target).surface();
  const int boxWidth = rect.right - rect.left;
  SDL_Rect clip{rect.left, rect.top, boxWidth, rect.bottom - rect.top};
  // Centred across, aligned to the top: a text 40 wide in a box from 10 to 110 starts at 10 + (100
  // - 40) / 2 = 40. A text wider than the box starts left of it and loses both ends to the clip.
  SDL_Rect place{rect.left + (boxWidth - rendered->w) / 2, rect.top, rendered->w, rendered->h};
  SDL_SetClipRect(destination, &clip);
  SDL_BlitSurface(rendered, nullptr, destination, &place);
  // The clip stays with the surface, so it is lifted or later drawing would be cut to this box.
  SDL_SetClipRect(destination, nullptr);
  SDL_FreeSurface(rendered);
}

int SdlDrawing::textWidth(std::u16string_view text, const FontSpec& font) {
  TTF_Font* face = fontFor(font);
  const std::string utf8 = utf16ToUtf8(text);
  int width = 0;
  int height = 0;
  if (face == nullptr || utf8.empty() || TTF_SizeUTF8(face, utf8.c_str(), &width, &height) != 0) {
    return 0;
  }
  return width;
}

void SdlDrawing::blockCopy(const Bitmap& source, Bitmap& destination, int width, int height) {
  SDL_Surface* from = SdlBitmap::of(source).surface();
  // The blend mode is kept on the source surface; NONE makes the blit overwrite instead of mixing.
  SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
  SDL_Rect area{0, 0, width, height};
  SDL_Rect to{0, 0, width, height};
  SDL_BlitSurface(from, &area, SdlBitmap::of(destination).surface(), &to);
}

void SdlDrawing::copyArea(const Bitmap& source, Bitmap& destination, const TextRect& area) {
  SDL_Surface* from = SdlBitmap::of(source).surface();
  SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
  SDL_Rect part{area.left, area.top, area.right - area.left, area.bottom - area.top};
  // The blit writes the clipped rectangle back into its destination argument, so that gets a copy
  // of its own.
  SDL_Rect to = part;
  SDL_BlitSurface(from, &part, SdlBitmap::of(destination).surface(), &to);
}

bool SdlDrawing::savePng(const Bitmap& bitmap, const std::filesystem::path& file) {
  return writePng(SdlBitmap::of(bitmap).surface(), file);
}

void SdlDrawing::fillRect(Bitmap& target, const TextRect& area, Colour colour) {
  // Right and bottom are exclusive: left 10 with right 12 covers columns 10 and 11, left 10 with
  // right 10 covers none.
  if (area.right <= area.left || area.bottom <= area.top) return;
  SDL_Surface* surface = SdlBitmap::of(target).surface();
  SDL_Rect part{area.left, area.top, area.right - area.left, area.bottom - area.top};
  SDL_FillRect(surface, &part, SDL_MapRGB(surface->format, colour.red, colour.green, colour.blue));
}

}  // namespace veltrana::platform

/*
 * Loads, creates, draws on, copies and saves bitmaps with GDI. Operations that draw or copy wrap
 * the bitmap in a short-lived MemoryDc, so none stays selected between calls. Text drawing and
 * measuring share one font cache, whose handles live until the GdiDrawing is destroyed. Bitmap
 * arguments are cast to GdiBitmap without a check, so they must come from this backend.
 */
#include "platform/win32/gdi/gdi_drawing.h"

#include <string>
#include <vector>

#include "platform/win32/gdi/gdi_bitmap.h"
#include "platform/win32/gdi/png_encoder.h"

namespace veltrana::platform {

GdiDrawing::~GdiDrawing() {
  for (auto& [spec, font] : fonts_) ::DeleteObject(font);
}

// Loads the file in its own pixel format, then blits it into a new 32-bit surface, the layout that
// GdiBitmap's readers expect. Null when the file can't be loaded or the surface can't be made.
std::unique_ptr<Bitmap> GdiDrawing::loadBitmap(const std::filesystem::path& file) {
  HANDLE loaded = ::LoadImageW(nullptr, file.c_str(), IMAGE_BITMAP, 0, 0,
                               LR_LOADFROMFILE | LR_CREATEDIBSECTION);
  if (loaded == nullptr) return nullptr;
  HBITMAP source = static_cast<HBITMAP>(loaded);
  BITMAP info{};
  std::unique_ptr<GdiBitmap> copy;
  if (::GetObjectW(source, sizeof info, &info) != 0) {
    copy = GdiBitmap::create(info.bmWidth, info.bmHeight);
  }
  // This scope ends both contexts before the source is deleted: GDI does not delete a bitmap that
  // is still selected into a context.
  if (copy) {
    MemoryDc from(source);
    MemoryDc to(copy->handle());
    ::BitBlt(to.get(), 0, 0, info.bmWidth, info.bmHeight, from.get(), 0, 0, SRCCOPY);
  }
  ::DeleteObject(source);
  return copy;
}

std::unique_ptr<Bitmap> GdiDrawing::createBitmap(int width, int height, Colour fill) {
  auto bitmap = GdiBitmap::create(width, height);
  if (!bitmap) return nullptr;
  MemoryDc dc(bitmap->handle());
  HBRUSH brush = ::CreateSolidBrush(RGB(fill.red, fill.green, fill.blue));
  RECT all{0, 0, width, height};
  ::FillRect(dc.get(), &all, brush);
  ::DeleteObject(brush);
  return bitmap;
}

// A positive height asks GDI for the cell height, the measure the pages use.
// GDI always finds some face: a missing one is replaced by the closest match.
HFONT GdiDrawing::fontFor(const FontSpec& spec) {
  // The key holds its own copy of the face name, so a cached entry does not depend on the caller's
  // string.
  FontKey key{std::string(spec.face), spec.cellHeight, spec.bold};
  if (auto found = fonts_.find(key); found != fonts_.end()) return found->second;
  // Each char becomes one wchar_t, which suits ASCII face names.
  const std::wstring face(spec.face.begin(), spec.face.end());
  HFONT font = ::CreateFontW(spec.cellHeight, 0, 0, 0, spec.bold ? FW_BOLD : FW_NORMAL, FALSE,
                             FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                             ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS, face.c_str());
  // A failure is not cached, so the next call with the same spec tries again. The cache owns the
  // handle; callers must not delete it.
  if (font != nullptr) fonts_.emplace(std::move(key), font);
  return font;
}

// Creating the font is the test, and a success leaves it cached for later drawing. An empty string
// means no problem.
std::string GdiDrawing::fontProblem(const FontSpec& font) {
  if (fontFor(font) != nullptr) return {};
  return "cannot create the font \"" + std::string(font.face) + "\" at " +
         std::to_string(font.cellHeight) + " pixels";
}

// The text is centred between left and right, starts at the top and is clipped to the rectangle.
// DT_NOPREFIX draws an ampersand as itself instead of underlining the next character.
void GdiDrawing::drawText(Bitmap& target, const TextRect& rect, std::u16string_view text,
                          Colour colour, const FontSpec& font) {
  HFONT face = fontFor(font);
  if (face == nullptr || text.empty()) return;
  MemoryDc dc(GdiBitmap::of(target).handle());
  HGDIOBJ previous = ::SelectObject(dc.get(), face);
  ::SetBkMode(dc.get(), TRANSPARENT);
  ::SetTextColor(dc.get(), RGB(colour.red, colour.green, colour.blue));
  RECT box{rect.left, rect.top, rect.right, rect.bottom};
  // wchar_t has 16 bits on Windows, so UTF-16 units carry over one for one, surrogate pairs
  // included.
  const std::wstring wide(text.begin(), text.end());
  ::DrawTextW(dc.get(), wide.c_str(), static_cast<int>(wide.size()), &box,
              DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc.get(), previous);
}

// Measuring needs a context with the font selected, but no bitmap. Zero stands for empty text as
// well as for a failure.
int GdiDrawing::textWidth(std::u16string_view text, const FontSpec& font) {
  HFONT face = fontFor(font);
  if (face == nullptr || text.empty()) return 0;
  HDC dc = ::CreateCompatibleDC(nullptr);
  if (dc == nullptr) return 0;
  HGDIOBJ previous = ::SelectObject(dc, face);
  const std::wstring wide(text.begin(), text.end());
  SIZE size{};
  const bool measured =
      ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size) != 0;
  ::SelectObject(dc, previous);
  ::DeleteDC(dc);
  return measured ? static_cast<int>(size.cx) : 0;
}

// Copies from the top left corner of one to that of the other. They must be two different bitmaps,
// since GDI selects a bitmap into only one context at a time.
void GdiDrawing::blockCopy(const Bitmap& source, Bitmap& destination, int width, int height) {
  MemoryDc from(GdiBitmap::of(source).handle());
  MemoryDc to(GdiBitmap::of(destination).handle());
  ::BitBlt(to.get(), 0, 0, width, height, from.get(), 0, 0, SRCCOPY);
}

// The area lies at the same place in both bitmaps: 10, 20, 30, 50 copies 20 by 30 pixels from (10,
// 20) to (10, 20).
void GdiDrawing::copyArea(const Bitmap& source, Bitmap& destination, const TextRect& area) {
  MemoryDc from(GdiBitmap::of(source).handle());
  MemoryDc to(GdiBitmap::of(destination).handle());
  ::BitBlt(to.get(), area.left, area.top, area.right - area.left, area.bottom - area.top,
           from.get(), area.left, area.top, SRCCOPY);
}

bool GdiDrawing::savePng(const Bitmap& bitmap, const std::filesystem::path& file) {
  const auto& surface = GdiBitmap::of(bitmap);
  ::GdiFlush();
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(surface.width()) * surface.height() * 3);
  const std::size_t count = static_cast<std::size_t>(surface.width()) * surface.height();
  for (std::size_t i = 0; i < count; ++i) {
    // Drops the unused top byte and appends red, green and blue, the three bytes per pixel that
    // writePng checks the size against.
    const std::uint32_t value = surface.pixels()[i];
    rgb.insert(rgb.end(),
               {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                static_cast<std::uint8_t>(value)});
  }
  return writePng(file, rgb, surface.width(), surface.height());
}

void GdiDrawing::fillRect(Bitmap& target, const TextRect& area, Colour colour) {
  fillRects(target, std::span(&area, 1), colour);
}

void GdiDrawing::fillRects(Bitmap& target, std::span<const TextRect> areas, Colour colour) {
  MemoryDc dc(GdiBitmap::of(target).handle());
  HBRUSH brush = ::CreateSolidBrush(RGB(colour.red, colour.green, colour.blue));
  for (const TextRect& area : areas) {
    // Empty and inverted areas are skipped; one brush serves all the others.
    if (area.right <= area.left || area.bottom <= area.top) continue;
    RECT part{area.left, area.top, area.right, area.bottom};
    ::FillRect(dc.get(), &part, brush);
  }
  ::DeleteObject(brush);
}

}  // namespace veltrana::platform

/*
 * Builds a fontconfig pattern from a font's face and weight and asks fontconfig for the file that
 * fits it best. Lookups pass a null configuration, meaning the current one, which the counted
 * sessions load and release under one mutex.
 */
#include "platform/sdl/font_lookup.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>

namespace veltrana::platform {
namespace {

struct PatternFree {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

std::mutex sessionMutex;
int sessions = 0;

}  // namespace

FontconfigSession::FontconfigSession() {
  std::lock_guard lock(sessionMutex);
  if (sessions++ == 0) FcInit();
}

FontconfigSession::~FontconfigSession() {
  std::lock_guard lock(sessionMutex);
  if (--sessions == 0) FcFini();
}

std::string fontPattern(const FontSpec& font) {
  return std::string(font.face) + (font.bold ? ":bold" : "");
}

std::optional<FontFile> findFontFile(const std::string& pattern) {
  Pattern wanted(FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str())));
  if (!wanted) return std::nullopt;
  // The current configuration, with the aliases that map Arial to its
  // metric-compatible stand-in.
  if (!FcConfigSubstitute(nullptr, wanted.get(), FcMatchPattern)) return std::nullopt;
  FcDefaultSubstitute(wanted.get());
  FcResult result = FcResultNoMatch;
  Pattern found(FcFontMatch(nullptr, wanted.get(), &result));
  if (!found || result != FcResultMatch) return std::nullopt;
  FcChar8* file = nullptr;
  if (FcPatternGetString(found.get(), FC_FILE, 0, &file) != FcResultMatch || file == nullptr) {
    return std::nullopt;
  }
  // The string belongs to the pattern found, so the path takes its own copy before that pattern is
  // destroyed.
  FontFile font{reinterpret_cast<const char*>(file), 0};
  // A pattern without an index leaves the 0 in place, the first face in the file.
  FcPatternGetInteger(found.get(), FC_INDEX, 0, &font.index);
  return font;
}

}  // namespace veltrana::platform

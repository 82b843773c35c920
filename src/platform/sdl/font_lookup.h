#pragma once
// Faces by name through fontconfig, so "Arial" finds what the distribution
// offers for it (Liberation Sans on Debian).
#include <filesystem>
#include <optional>
#include <string>

#include "platform/drawing.h"

namespace veltrana::platform {

struct FontFile {
  std::filesystem::path path;
  int index = 0;  // face within a collection file
};

// Keeps fontconfig's configuration loaded while a session lives; the last
// one to end releases it, so none of it outlives the drawing role.
class FontconfigSession {
 public:
  FontconfigSession();
  ~FontconfigSession();
  FontconfigSession(const FontconfigSession&) = delete;
  FontconfigSession& operator=(const FontconfigSession&) = delete;
};

// The fontconfig pattern of a page font: "Arial:bold".
std::string fontPattern(const FontSpec& font);
// The file of the best face for the pattern; none when fontconfig knows no
// face at all for it.
std::optional<FontFile> findFontFile(const std::string& pattern);

}  // namespace veltrana::platform

/*
 * Breaks text into lines in two ways. wrapText fills lines word by word against a caller's measure
 * and, on overflow, keeps the first lines with an ellipsis at the end. wrapPath counts characters
 * instead and keeps the last lines with the ellipsis in front. Neither holds state between calls.
 */
#include "app/text_wrap.h"

#include <algorithm>

namespace veltrana {
namespace {

constexpr std::u16string_view kEllipsis = u"\u2026";

// The longest start of word that fits, and at least one character of it.
std::size_t fittingPrefix(std::u16string_view word, int width, const TextMeasure& measure) {
  // The whole word is tried first, then one character less each time. Stopping at 1 even when that
  // is too wide lets the loop in splitIntoLines get on.
  std::size_t length = word.size();
  while (length > 1 && measure(word.substr(0, length)) > width) --length;
  return length;
}

std::vector<std::u16string> splitIntoLines(std::u16string_view text, int width,
                                           const TextMeasure& measure) {
  std::vector<std::u16string> lines;
  std::u16string line;
  while (!text.empty()) {
    const std::size_t space = text.find(u' ');
    std::u16string_view word = text.substr(0, space);
    // npos + 1 wraps to 0, so without this case the last word would be read again for ever.
    text = space == std::u16string_view::npos ? std::u16string_view() : text.substr(space + 1);
    if (word.empty()) continue;
    std::u16string candidate =
        line.empty() ? std::u16string(word) : line + u' ' + std::u16string(word);
    if (measure(candidate) <= width) {
      line = std::move(candidate);
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    line.clear();
    // With one unit per character and width 10, a word of 25 gives lines of 10 and 10; the last 5
    // stay open for the next word.
    while (measure(word) > width) {
      const std::size_t length = fittingPrefix(word, width, measure);
      lines.emplace_back(word.substr(0, length));
      word.remove_prefix(length);
    }
    line = std::u16string(word);
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

std::vector<std::u16string> wrapText(std::u16string_view text, int width, std::size_t maxLines,
                                     const TextMeasure& measure) {
  std::vector<std::u16string> lines = splitIntoLines(text, width, measure);
  if (lines.size() <= maxLines || maxLines == 0) {
    if (maxLines == 0) lines.clear();
    return lines;
  }
  lines.resize(maxLines);
  std::u16string& last = lines.back();
  while (!last.empty() && measure(last + std::u16string(kEllipsis)) > width) last.pop_back();
  last += kEllipsis;
  return lines;
}

std::vector<std::u16string> wrapPath(std::u16string_view path, std::size_t lineChars,
                                     std::size_t maxLines) {
  std::vector<std::u16string> lines;
  while (!path.empty() && lineChars > 0) {
    std::size_t take = std::min(lineChars, path.size());
    if (take < path.size()) {
      const std::size_t separator = path.substr(0, take).find_last_of(u"/\\");
      // "/dev/serial/by-id" at 8 gives "/dev/", "serial/" and "by-id". A separator at 0 is passed
      // over, as it would stand alone on a line.
      if (separator != std::u16string_view::npos && separator > 0) take = separator + 1;
    }
    lines.emplace_back(path.substr(0, take));
    path.remove_prefix(take);
  }
  // The file's name and folder matter most: the start gives way.
  if (lines.size() > maxLines && maxLines > 0) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(maxLines));
    // Appended, not inserted: GCC 12 warns falsely about an insert at -O3.
    std::u16string marked(kEllipsis);
    marked += lines.front();
    lines.front() = std::move(marked);
  }
  return lines;
}

}  // namespace veltrana

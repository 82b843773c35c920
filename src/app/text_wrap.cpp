#include "app/text_wrap.h"

namespace veltrana {
namespace {

constexpr std::u16string_view kEllipsis = u"\u2026";

// The longest start of word that fits, and at least one character of it.
std::size_t fittingPrefix(std::u16string_view word, int width, const TextMeasure& measure) {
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

}  // namespace veltrana

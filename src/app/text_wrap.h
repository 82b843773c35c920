#pragma once
// A text too wide for one line of a page, broken into lines that fit.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana {

using TextMeasure = std::function<int(std::u16string_view)>;

// Lines no wider than width as measure has it, broken at spaces, and inside
// a word only where the word alone is wider (a long device path). Beyond
// maxLines the last line ends in an ellipsis.
std::vector<std::u16string> wrapText(std::u16string_view text, int width, std::size_t maxLines,
                                     const TextMeasure& measure);

// A path cut into lines of at most lineChars, after a folder separator where
// one is near; when more than maxLines, the last ones, marked as cut.
std::vector<std::u16string> wrapPath(std::u16string_view path, std::size_t lineChars,
                                     std::size_t maxLines);

}  // namespace veltrana

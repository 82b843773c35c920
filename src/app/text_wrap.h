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

}  // namespace veltrana

#pragma once
// Our UTF-16 text and the Win32 API's wide strings are the same units; only
// the element type differs.
#include <string>
#include <string_view>

namespace veltrana::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::wstring wide(std::u16string_view text) { return {text.begin(), text.end()}; }
inline std::u16string narrowWide(std::wstring_view text) { return {text.begin(), text.end()}; }

}  // namespace veltrana::platform

#pragma once
// "COM30:" at 5600 baud, the receiver's "no port": the context starts and
// resets to it, the search's first try probes it, and the display reads that
// name as "GPS not connected". So no host port is ever numbered 30.
#include <cstdint>
#include <string_view>

namespace veltrana::platform {

inline constexpr std::u16string_view kSentinelPortName = u"COM30:";
inline constexpr std::int32_t kSentinelBaudRate = 5600;

// The number in kSentinelPortName, which the host views skip.
static_assert(kSentinelPortName.starts_with(u"COM") && kSentinelPortName.ends_with(u':'));
inline constexpr unsigned kSentinelComNumber = [] {
  unsigned number = 0;
  for (char16_t c : kSentinelPortName.substr(3, kSentinelPortName.size() - 4)) {
    number = number * 10 + static_cast<unsigned>(c - u'0');
  }
  return number;
}();

}  // namespace veltrana::platform

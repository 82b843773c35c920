#pragma once
// Buffer sizes of the parsers, terminator included. A sentence or field that
// does not fit is rejected rather than cut.
#include <cstddef>

namespace veltrana {

inline constexpr std::size_t kSentenceBufferSize = 1008;
inline constexpr std::size_t kMaxSentenceLength = kSentenceBufferSize - 1;
inline constexpr std::size_t kKindFieldSize = 1024;
inline constexpr std::size_t kValueFieldSize = 256;
inline constexpr std::size_t kHemisphereFieldSize = 32;

}  // namespace veltrana

#include "ports/probe_text.h"

#include <algorithm>

namespace veltrana::ports {

std::string_view examinedText(std::span<const std::uint8_t> received, std::size_t offset) {
  if (received.size() <= offset) return {};
  auto rest = received.subspan(offset);
  auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  return {reinterpret_cast<const char*>(rest.data()), static_cast<std::size_t>(end - rest.begin())};
}

}  // namespace veltrana::ports

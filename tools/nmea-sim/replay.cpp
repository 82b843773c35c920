/*
 * Cuts a recorded track into epochs by the time its sentences carry, and can break a sentence's
 * checksum for tests.
 */
#include "replay.h"

#include <cctype>

namespace veltrana::sim {

namespace {

// The time field of GGA, RMC, GLL, ZDA...; empty for sentences without one.
std::string_view timeOf(std::string_view sentence) {
  const std::size_t comma = sentence.find(',');
  if (comma == std::string_view::npos || sentence.size() < 6) return {};
  const std::string_view kind = sentence.substr(3, 3);
  std::size_t field = 1;
  // GLL has its time after the position, in field 5; the other kinds have it in field 1.
  if (kind == "GLL") field = 5;
  if (kind != "GGA" && kind != "RMC" && kind != "GLL" && kind != "ZDA" && kind != "GNS") return {};
  std::size_t start = comma + 1;
  for (std::size_t i = 1; i < field; ++i) {
    start = sentence.find(',', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  const std::size_t end = sentence.find_first_of(",*", start);
  return sentence.substr(start, end == std::string_view::npos ? end : end - start);
}

}  // namespace

std::vector<Epoch> splitIntoEpochs(std::string_view text) {
  std::vector<Epoch> epochs;
  std::string currentTime;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty() || line.front() != '$') continue;
    const std::string_view time = timeOf(line);
    // A timeless sentence joins the epoch before it. With times 1, none, 1, 2 the first three
    // share an epoch and the last opens another; timeless sentences ahead of the first time get an
    // epoch of their own.
    if (epochs.empty() || (!time.empty() && time != currentTime)) {
      epochs.emplace_back();
      if (!time.empty()) currentTime = time;
    }
    epochs.back().emplace_back(line);
  }
  return epochs;
}

std::string corruptChecksum(std::string sentence) {
  const std::size_t star = sentence.rfind('*');
  // Without two characters after the star there is no second digit to change, so an ending that is
  // not hex is added.
  if (star == std::string::npos || star + 2 >= sentence.size()) return sentence + "*ZZ";
  // The next hex digit: still looks like a checksum, but a wrong one.
  char& digit = sentence[star + 2];
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  const std::size_t at = kHex.find(static_cast<char>(std::toupper(digit)));
  // *47 becomes *48 and *4F wraps round to *40; a character that is no hex digit becomes 0.
  digit = at == std::string_view::npos ? '0' : kHex[(at + 1) % kHex.size()];
  return sentence;
}

}  // namespace veltrana::sim

#pragma once
// Command line of the simulated receiver.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrana::sim {

struct SimOptions {
  std::string track;  // empty: the bundled sample
  std::uint32_t baud = 4800;
  double epochsPerSecond = 1.0;  // 0: one epoch straight after another
  bool fast = false;             // no pacing at all; the pty sets the pace
  std::uint32_t corruptEvery = 0;
  std::optional<double> stopMidSentenceAfter;
  std::optional<double> silentAfter;
  std::optional<double> unplugAfter;
  std::optional<double> seconds;
  std::string recordFile;  // every valid sentence that went out whole
  bool help = false;
};

struct ParseResult {
  std::optional<SimOptions> options;
  std::string error;
};

ParseResult parseOptions(const std::vector<std::string>& arguments);
const char* usageText();

}  // namespace veltrana::sim

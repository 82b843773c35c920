#pragma once
// The viewer's command line.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltrana {

struct CommandLine {
  bool help = false;
  bool version = false;
  bool headless = false;
  bool connect = false;
  bool listPorts = false;
  bool demo = false;
  bool timestamps = false;
  bool json = false;  // headless passes as JSON objects
  bool verbose = false;
  std::optional<int> seconds;
  bool fullScreen = false;
  int scale = 0;  // 0: the largest whole scale that fits the screen
  std::optional<std::filesystem::path> registryFile;
  std::optional<std::filesystem::path> snapshot;
  std::optional<std::filesystem::path> lockDir;
  std::optional<std::filesystem::path> sysRoot;
  std::vector<std::pair<std::string, std::string>> devices;  // NAME=PATH
  std::optional<std::string> gpsd;                           // HOST[:PORT] or off
  std::vector<std::pair<int, int>> taps;
};

struct ParseResult {
  CommandLine options;
  std::string error;  // empty when the line was understood
};

ParseResult parseCommandLine(const std::vector<std::string>& arguments);
// The help names each system's own paths and options.
enum class HelpSystem { Linux, Windows };
std::string usageText(HelpSystem system);

}  // namespace veltrana

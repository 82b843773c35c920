/*
 * Starts the receiver that --demo offers as a port, and lists where bundled files may be. With
 * pseudo-terminals, start launches the simulator as a child process and takes the first line it
 * prints as the device path; without them, startInside supplies epochs from a SampleDrive in this
 * process.
 */
#include "app/demo_receiver.h"

#include <chrono>

#include "platform/host_platform.h"
#include "receiver/sample_drive.h"

namespace veltrana {
namespace {

// The order of the candidates decides. The error_code overload makes a path that can't be examined
// count as absent instead of throwing, and an empty path means none was found.
std::filesystem::path firstExisting(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(candidate, ignored)) return candidate;
  }
  return {};
}

}  // namespace

std::vector<std::filesystem::path> bundledCandidates(const std::filesystem::path& exeFolder,
                                                     std::string_view fileName) {
  // Installed: beside the program or under share/; built: where the build
  // puts the simulator, relative to the viewer so no build path is compiled in.
  return {
      exeFolder / fileName,
      exeFolder / ".." / "share" / "veltrana" / fileName,
      exeFolder / ".." / "share" / "veltrana" / "tracks" / fileName,
      exeFolder / ".." / ".." / "tools" / "nmea-sim" / fileName,
  };
}

// The lambda shares ownership of the drive, so copies handed out by epochSource continue one drive
// instead of restarting it.
std::unique_ptr<DemoReceiver> DemoReceiver::startInside() {
  auto drive = std::make_shared<SampleDrive>();
  return std::unique_ptr<DemoReceiver>(new DemoReceiver(
      nullptr, std::string(platform::kSimulatedReceiverPath), [drive] { return drive->next(); }));
}

std::unique_ptr<DemoReceiver> DemoReceiver::start(const std::filesystem::path& exeFolder,
                                                  std::string& error) {
  if (!platform::kHostHasPseudoTerminals) return startInside();
  const auto simulator = firstExisting(bundledCandidates(exeFolder, "nmea-sim"));
  const auto track = firstExisting(bundledCandidates(exeFolder, "sample.nmea"));
  if (simulator.empty()) {
    error = "nmea-sim not found beside " + exeFolder.string();
    return nullptr;
  }
  std::vector<std::string> arguments{"--baud", "4800"};
  // Without a track the simulator replays its own copy of the same one.
  if (!track.empty()) arguments.push_back(track.string());
  auto process = platform::startChildProcess(simulator, arguments, error);
  if (!process) return nullptr;
  // Waits at most five seconds; an empty line counts as no answer.
  auto line = process->firstLine(std::chrono::seconds(5));
  if (!line || line->empty()) {
    error = simulator.string() + " did not name its pseudo-terminal";
    return nullptr;
  }
  return std::unique_ptr<DemoReceiver>(new DemoReceiver(std::move(process), *line));
}

}  // namespace veltrana

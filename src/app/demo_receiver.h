#pragma once
// The simulated receiver of --demo: nmea-sim on a pseudo-terminal, replaying
// the bundled track at 4800 baud, or, on a system without pseudo-terminals, a
// receiver inside the program that plays the same drive.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/simulated_receiver.h"

namespace veltrana {

inline constexpr std::u16string_view kDemoPortName = u"COM7:";

// Where a file that ships with the program may be, most likely first.
std::vector<std::filesystem::path> bundledCandidates(const std::filesystem::path& exeFolder,
                                                     std::string_view fileName);

class DemoReceiver {
 public:
  static std::unique_ptr<DemoReceiver> start(const std::filesystem::path& exeFolder,
                                             std::string& error);
  const std::string& devicePath() const { return devicePath_; }
  // What the receiver inside the program plays; empty for nmea-sim.
  platform::EpochSource epochSource() const { return epochSource_; }

 private:
  DemoReceiver(std::unique_ptr<platform::ChildProcess> process, std::string devicePath,
               platform::EpochSource epochSource = {})
      : process_(std::move(process)),
        devicePath_(std::move(devicePath)),
        epochSource_(std::move(epochSource)) {}
  static std::unique_ptr<DemoReceiver> startInside();

  std::unique_ptr<platform::ChildProcess> process_;
  std::string devicePath_;
  platform::EpochSource epochSource_;
};

}  // namespace veltrana

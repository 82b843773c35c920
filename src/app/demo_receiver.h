#pragma once
// The simulated receiver of --demo: nmea-sim on a pseudo-terminal, replaying
// the bundled track at 4800 baud.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"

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

 private:
  DemoReceiver(std::unique_ptr<platform::ChildProcess> process, std::string devicePath)
      : process_(std::move(process)), devicePath_(std::move(devicePath)) {}

  std::unique_ptr<platform::ChildProcess> process_;
  std::string devicePath_;
};

}  // namespace veltrana

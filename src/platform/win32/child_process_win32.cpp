#include "platform/child_process.h"

namespace veltrana::platform {

// The only helper program is the demo's simulated receiver, which serves a
// pseudo-terminal and so exists on Linux alone.
std::unique_ptr<ChildProcess> startChildProcess(const std::filesystem::path& program,
                                                const std::vector<std::string>&,
                                                std::string& error) {
  error = program.string() + ": helper programs are not available in the Windows build";
  return nullptr;
}

}  // namespace veltrana::platform

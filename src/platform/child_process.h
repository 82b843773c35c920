#pragma once
// A helper program run alongside ours (the simulated receiver of the demo).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrana::platform {

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // The next line the program wrote to its standard output, without the line
  // end; none when it ended or wrote nothing within the limit. Once a line has
  // been taken, the rest of its output is read and dropped so it never blocks.
  virtual std::optional<std::string> firstLine(std::chrono::milliseconds limit) = 0;
  // Asks the program to end, and waits for it.
  virtual void stop() = 0;
};

// Starts program with arguments; null and error set when it cannot start.
// The program is told to end when the thread that started it ends.
std::unique_ptr<ChildProcess> startChildProcess(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                std::string& error);

}  // namespace veltrana::platform

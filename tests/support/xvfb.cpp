/*
 * Starts Xvfb with "-displayfd 1", which has the server choose a free display number and write it
 * to standard output once it is ready; a reply of 99 becomes ":99".
 */
#include "xvfb.h"

namespace veltrana::testing {

Xvfb::Xvfb(int width, int height) {
  const std::string program = findProgram("Xvfb");
  if (program.empty()) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  server_.emplace(std::vector<std::string>{program, "-displayfd", "1", "-screen", "0", screen,
                                           "-nolisten", "tcp"},
                  ChildOptions{.out = Sink::Pipe, .err = Sink::Discard});
  if (const auto number = server_->readLine(std::chrono::seconds(10))) display_ = ":" + *number;
}

}  // namespace veltrana::testing

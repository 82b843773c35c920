#pragma once
// An X server of the test's own (Xvfb), so that a window test neither needs
// nor disturbs the user's display.
#include <optional>
#include <string>

#include "child.h"

namespace veltrana::testing {

class Xvfb {
 public:
  Xvfb(int width, int height);
  // The display's name (":N"); none when Xvfb is missing or did not start.
  const std::optional<std::string>& display() const { return display_; }

 private:
  std::optional<Child> server_;
  std::optional<std::string> display_;
};

}  // namespace veltrana::testing

#pragma once
// The two fronts of the framework on Windows: a window on the desktop, and a
// headless one that paints into memory only.
#include <memory>

#include "platform/framework.h"

namespace veltrana::platform {

struct FrontOptions {
  bool headless = false;
  int scale = 1;  // window pixels per page pixel
  int width = 240;
  int height = 320;
};

// Throws std::runtime_error saying why when no window can be opened.
std::unique_ptr<Framework> makeFramework(const FrontOptions& options);

}  // namespace veltrana::platform

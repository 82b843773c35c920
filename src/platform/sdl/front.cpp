/*
 * Picks the front at run time: one that paints into memory when headless, a real window otherwise.
 */
#include "platform/front.h"

#include "platform/sdl/window_framework.h"

namespace veltrana::platform {

std::unique_ptr<Framework> makeFramework(const FrontOptions& options) {
  if (options.headless) return std::make_unique<HeadlessFramework>(options);
  return std::make_unique<WindowFramework>(options);
}

}  // namespace veltrana::platform

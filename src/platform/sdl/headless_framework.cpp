#include "platform/sdl/headless_framework.h"

namespace veltrana::platform {

HeadlessFramework::HeadlessFramework(const FrontOptions& options)
    : drawing_(options.fontFile), window_(drawing_, options.width, options.height) {}

void HeadlessFramework::dispatchFrontEvents(const MessageMap&) {
  queue().waitFor(std::chrono::milliseconds(250));
}

}  // namespace veltrana::platform

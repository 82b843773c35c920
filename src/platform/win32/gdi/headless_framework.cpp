/*
 * Runs the framework without a desktop window: GDI draws into memory, and event dispatch only
 * waits on the queue.
 */
#include "platform/front.h"
#include "platform/win32/gdi/gdi_drawing.h"

namespace veltrana::platform {

// window_ is built from drawing_, so the class must declare drawing_ first.
HeadlessFramework::HeadlessFramework(const FrontOptions& options)
    : drawing_(std::make_unique<GdiDrawing>()), window_(*drawing_, options.width, options.height) {}

void HeadlessFramework::dispatchFrontEvents(const MessageMap&) {
  queue().waitFor(std::chrono::milliseconds(250), busy());
}

void HeadlessFramework::modalEnded() {}

}  // namespace veltrana::platform

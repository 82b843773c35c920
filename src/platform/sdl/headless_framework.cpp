#include <SDL.h>

#include "platform/front.h"
#include "platform/sdl/sdl_drawing.h"

namespace veltrana::platform {

HeadlessFramework::HeadlessFramework(const FrontOptions& options)
    : drawing_(std::make_unique<SdlDrawing>()), window_(*drawing_, options.width, options.height) {}

void HeadlessFramework::dispatchFrontEvents(const MessageMap&) {
  // Posts, pokes and end requests all wake the wait; the limit is a safety net.
  queue().waitFor(std::chrono::seconds(5), busy());
}

// SDL keeps per-thread error text that it frees only for its own threads; a
// dialog run on any other thread would leak it.
void HeadlessFramework::modalEnded() { SDL_TLSCleanup(); }

}  // namespace veltrana::platform

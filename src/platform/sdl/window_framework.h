#pragma once
#include <SDL.h>

#include <memory>

#include "platform/front.h"
#include "platform/modal_framework.h"
#include "platform/sdl/sdl_drawing.h"
#include "platform/sdl/sdl_wait_cursor.h"
#include "platform/sdl/sdl_window.h"

namespace veltrana::platform {

// Keeps SDL's video part up for as long as the framework lives.
class SdlVideo {
 public:
  SdlVideo();
  ~SdlVideo() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
  SdlVideo(const SdlVideo&) = delete;
  SdlVideo& operator=(const SdlVideo&) = delete;
  Uint32 wakeEvent() const { return wakeEvent_; }

 private:
  Uint32 wakeEvent_ = 0;
};

class WindowFramework final : public ModalFramework {
 public:
  explicit WindowFramework(const FrontOptions& options);

  Drawing& drawing() override { return drawing_; }
  Window& window() override { return window_; }
  WaitCursor& waitCursor() override { return cursor_; }

 private:
  void dispatchFrontEvents(const MessageMap& map) override;
  void modalEnded() override { SDL_TLSCleanup(); }  // as the headless front does
  void handle(const SDL_Event& event, const MessageMap& map);
  void handleWindowEvent(const SDL_WindowEvent& event, const MessageMap& map);
  void handleKey(const SDL_KeyboardEvent& event, const MessageMap& map);
  // A tap at a point of the window, in window coordinates.
  void tapAt(int x, int y, const MessageMap& map);

  SdlVideo video_;
  SdlDrawing drawing_;
  SdlWindow window_;
  SdlWaitCursor cursor_;
};

}  // namespace veltrana::platform

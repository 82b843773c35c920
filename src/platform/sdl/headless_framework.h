#pragma once
#include <memory>

#include "platform/sdl/front.h"
#include "platform/sdl/modal_framework.h"
#include "platform/sdl/offscreen_window.h"
#include "platform/sdl/sdl_drawing.h"

namespace veltrana::platform {

class NoWaitCursor final : public WaitCursor {
 public:
  void show() override {}
  void restore() override {}
};

// No window system at all: pages are painted into memory.
class HeadlessFramework final : public ModalFramework {
 public:
  explicit HeadlessFramework(const FrontOptions& options);

  Drawing& drawing() override { return drawing_; }
  Window& window() override { return window_; }
  WaitCursor& waitCursor() override { return cursor_; }

 private:
  void dispatchFrontEvents(const MessageMap&) override;

  SdlDrawing drawing_;
  OffscreenWindow window_;
  NoWaitCursor cursor_;
};

}  // namespace veltrana::platform

#pragma once
#include <memory>

#include "platform/sdl/front.h"
#include "platform/sdl/modal_framework.h"
#include "platform/sdl/offscreen_window.h"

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

  Drawing& drawing() override { return *drawing_; }
  Window& window() override { return window_; }
  WaitCursor& waitCursor() override { return cursor_; }
  // Runs the work posted so far, for a front driven step by step.
  void runPosted() { queue().runPending(); }

 private:
  void dispatchFrontEvents(const MessageMap&) override;

  std::unique_ptr<Drawing> drawing_;  // before the window, which draws with it
  OffscreenWindow window_;
  NoWaitCursor cursor_;
};

}  // namespace veltrana::platform

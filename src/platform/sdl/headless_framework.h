#pragma once
#include <memory>

#include "platform/modal_framework.h"
#include "platform/offscreen_window.h"
#include "platform/sdl/front.h"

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
  void modalEnded() override;

  std::unique_ptr<Drawing> drawing_;  // before the window, which draws with it
  OffscreenWindow window_;
  NoWaitCursor cursor_;
};

}  // namespace veltrana::platform

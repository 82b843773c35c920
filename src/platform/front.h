#pragma once
// The two fronts of the framework: a window on the desktop or the device
// screen (per system: sdl/ or win32/gdi/), and a headless one that paints
// into memory only. Each system's front.cpp builds the one asked for.
#include <filesystem>
#include <memory>

#include "platform/framework.h"
#include "platform/modal_framework.h"
#include "platform/offscreen_window.h"

namespace veltrana::platform {

struct FrontOptions {
  bool headless = false;
  int scale = 0;  // window pixels per page pixel; 0: the most that fits the screen
  bool fullScreen = false;
  int width = 240;
  int height = 320;
};

// Throws std::runtime_error saying why when no window can be opened.
std::unique_ptr<Framework> makeFramework(const FrontOptions& options);

class NoWaitCursor final : public WaitCursor {
 public:
  void show() override {}
  void restore() override {}
};

// No window at all: pages are painted into memory, with the system's drawing.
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

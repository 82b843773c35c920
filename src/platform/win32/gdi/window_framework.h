#pragma once
#include <windows.h>

#include <atomic>

#include "platform/front.h"
#include "platform/modal_framework.h"
#include "platform/win32/gdi/gdi_drawing.h"
#include "platform/win32/gdi/gdi_window.h"

namespace veltrana::platform {

// The search that asks for the cursor runs on a worker thread; USER's cursor
// belongs to the window's thread, so show and restore record the wish and the
// message loop carries it out.
class GdiWaitCursor final : public WaitCursor {
 public:
  void show() override { wanted_ = true; }
  void restore() override { wanted_ = false; }
  bool wanted() const { return wanted_; }

 private:
  std::atomic<bool> wanted_{false};
};

// A desktop window. Work posted from other threads wakes its message loop
// with a message of its own.
class WindowFramework final : public ModalFramework {
 public:
  explicit WindowFramework(const FrontOptions& options);

  Drawing& drawing() override { return drawing_; }
  Window& window() override { return window_; }
  WaitCursor& waitCursor() override { return cursor_; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void dispatchFrontEvents(const MessageMap& map) override;
  void handleKey(WPARAM key, LPARAM flags, const MessageMap& map);
  void applyCursor();

  // Set before the window exists: creating it already sends it messages.
  const MessageMap* map_ = nullptr;  // of the dispatch under way
  bool cursorShown_ = false;
  GdiDrawing drawing_;
  GdiWindow window_;
  GdiWaitCursor cursor_;
};

}  // namespace veltrana::platform

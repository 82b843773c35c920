#pragma once
// A small dialog-based application framework: an application object, a
// modal dialog with a message map, and work posted to the user-interface thread.
#include <cstdint>
#include <functional>

#include "platform/drawing.h"
#include "platform/wait_cursor.h"
#include "platform/window.h"

namespace veltrana::platform {

inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;

// The keys a dialog takes beside the letters (lower case) and the space.
inline constexpr char32_t kKeyLeft = U'\u2190';
inline constexpr char32_t kKeyRight = U'\u2192';

// The handlers a dialog gives for the messages it takes; an empty one ignores
// its message.
struct MessageMap {
  std::function<void(std::uint32_t keyFlags, int x, int y)> stylusDown;
  std::function<void()> paint;
  std::function<bool(Bitmap& context)> eraseBackground;
  // A letter in lower case, the space, kKeyLeft or kKeyRight, pressed without
  // Ctrl or Alt. The front keeps Escape, Ctrl+Q (close) and F11 (full screen).
  std::function<void(char32_t key)> keyDown{};
};

class Dialog {
 public:
  virtual ~Dialog() = default;
  // Called once on the user-interface thread before the first paint.
  virtual bool initDialog() { return true; }
  virtual MessageMap messageMap() = 0;
};

class Application {
 public:
  virtual ~Application() = default;
  // False ends the application without a message loop of its own.
  virtual bool initInstance() = 0;
};

class Framework {
 public:
  virtual ~Framework() = default;
  virtual Drawing& drawing() = 0;
  virtual Window& window() = 0;
  virtual WaitCursor& waitCursor() = 0;
  // Initialises the dialog, paints it and dispatches its messages until it is
  // confirmed or cancelled (closing the window cancels) or endModal is called.
  virtual int runModal(Dialog& dialog) = 0;
  // Any thread.
  virtual void endModal(int result) = 0;
  // Runs work on the user-interface thread, in the order posted. Any thread.
  virtual void post(std::function<void()> work) = 0;
  // Like post, but also runs while runBusy waits; for repaints only, which
  // neither wait nor start anything that does.
  virtual void postRepaint(std::function<void()> work) = 0;
  // Drops posted work that has not run yet.
  virtual void discardPosted() = 0;
  // On the user-interface thread, inside runModal: runs work on a worker
  // thread and returns when it is done. Meanwhile the window keeps painting,
  // stylus and key input is dropped, posted work other than repaints waits, and a
  // request to end the dialog (the window closing) calls cancel once so the
  // work can stop early; the end request then takes effect as usual.
  virtual void runBusy(const std::function<void()>& work, const std::function<void()>& cancel) = 0;
};

}  // namespace veltrana::platform

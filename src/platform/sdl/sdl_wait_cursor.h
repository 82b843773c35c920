#pragma once
#include <SDL.h>

#include <atomic>

#include "platform/wait_cursor.h"

namespace veltrana::platform {

// The search that asks for the cursor runs on a worker thread, and SDL's
// cursor calls belong to the user-interface thread: show and restore only
// record the wish, apply carries it out there.
class SdlWaitCursor final : public WaitCursor {
 public:
  SdlWaitCursor() : wait_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT)) {}
  ~SdlWaitCursor() override { SDL_FreeCursor(wait_); }
  SdlWaitCursor(const SdlWaitCursor&) = delete;
  SdlWaitCursor& operator=(const SdlWaitCursor&) = delete;

  void show() override { wanted_ = true; }
  void restore() override { wanted_ = false; }

  // User-interface thread.
  void apply() {
    const bool wanted = wanted_;
    if (wanted == shown_) return;
    if (wanted && wait_ != nullptr) {
      SDL_SetCursor(wait_);
    } else {
      SDL_SetCursor(SDL_GetDefaultCursor());
    }
    shown_ = wanted;
  }

 private:
  SDL_Cursor* wait_;
  std::atomic<bool> wanted_{false};
  bool shown_ = false;
};

}  // namespace veltrana::platform

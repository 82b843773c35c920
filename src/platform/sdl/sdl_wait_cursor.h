#pragma once
#include <SDL.h>

#include "platform/wait_cursor.h"

namespace veltrana::platform {

class SdlWaitCursor final : public WaitCursor {
 public:
  SdlWaitCursor() : wait_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT)) {}
  ~SdlWaitCursor() override { SDL_FreeCursor(wait_); }
  SdlWaitCursor(const SdlWaitCursor&) = delete;
  SdlWaitCursor& operator=(const SdlWaitCursor&) = delete;

  void show() override {
    if (wait_ != nullptr) SDL_SetCursor(wait_);
  }
  void restore() override { SDL_SetCursor(SDL_GetDefaultCursor()); }

 private:
  SDL_Cursor* wait_;
};

}  // namespace veltrana::platform

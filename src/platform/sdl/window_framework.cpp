#include "platform/sdl/window_framework.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace veltrana::platform {

namespace {

// The viewer takes no typed text, yet X's input method reads the locale's
// whole compose table when the display opens: half the window's start-up.
// Unless the user named a table, it gets an empty one, for this call only.
int initVideoWithoutComposeTable() {
  constexpr const char* kComposeFile = "XCOMPOSEFILE";
  const bool chosen = std::getenv(kComposeFile) != nullptr;
  if (!chosen) ::setenv(kComposeFile, "/dev/null", 0);
  const int result = SDL_InitSubSystem(SDL_INIT_VIDEO);
  if (!chosen) ::unsetenv(kComposeFile);
  return result;
}

}  // namespace

SdlVideo::SdlVideo() {
  // One block copy per paint needs no 3D driver behind the window surface.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (initVideoWithoutComposeTable() != 0) {
    throw std::runtime_error(std::string("cannot start the window system: ") + SDL_GetError());
  }
  // SDL falls back to drawing nowhere when it finds no display; a window
  // nobody can see is only wanted when asked for by name.
  const std::string driver = SDL_GetCurrentVideoDriver();
  if ((driver == "offscreen" || driver == "dummy") && std::getenv("SDL_VIDEODRIVER") == nullptr) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error("no display found");
  }
  wakeEvent_ = SDL_RegisterEvents(1);
}

WindowFramework::WindowFramework(const FrontOptions& options)
    : ModalFramework([this] {
        SDL_Event wake{};
        wake.type = video_.wakeEvent();
        SDL_PushEvent(&wake);
      }),
      window_(drawing_, options.width, options.height, options.scale, options.fullScreen) {}

void WindowFramework::dispatchFrontEvents(const MessageMap& map) {
  cursor_.apply();
  SDL_Event event;
  // Posts and end requests wake the wait; while busy the wait cursor may
  // change at any time and is applied within a quarter second.
  if (SDL_WaitEventTimeout(&event, busy() ? 250 : 5000) == 0) return;
  handle(event, map);
  while (SDL_PollEvent(&event) != 0) handle(event, map);
}

namespace {

// What a key means to the dialog, or 0 when nothing.
char32_t dialogKey(const SDL_Keysym& key) {
  if ((key.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0) return 0;
  if (key.sym >= SDLK_a && key.sym <= SDLK_z) return static_cast<char32_t>(key.sym);
  switch (key.sym) {
    case SDLK_SPACE:
      return U' ';
    case SDLK_LEFT:
      return kKeyLeft;
    case SDLK_RIGHT:
      return kKeyRight;
    default:
      return 0;
  }
}

}  // namespace

void WindowFramework::handleKey(const SDL_KeyboardEvent& event, const MessageMap& map) {
  const SDL_Keysym& key = event.keysym;
  // Return used to close the window: too easy to hit by chance.
  if (key.sym == SDLK_ESCAPE || (key.sym == SDLK_q && (key.mod & KMOD_CTRL) != 0)) {
    endModal(kDialogCancel);
    return;
  }
  if (event.repeat != 0) return;
  if (key.sym == SDLK_F11) {
    window_.toggleFullScreen();
    return;
  }
  const char32_t meaning = dialogKey(key);
  if (meaning != 0 && map.keyDown) map.keyDown(meaning);
}

void WindowFramework::tapAt(int x, int y, const MessageMap& map) {
  // Off the page (the bands beside it) is nowhere.
  const auto point = window_.pageAt(x, y);
  if (point && map.stylusDown) map.stylusDown(0, point->x, point->y);
}

void WindowFramework::handle(const SDL_Event& event, const MessageMap& map) {
  switch (event.type) {
    case SDL_QUIT:
      endModal(kDialogCancel);
      break;
    case SDL_WINDOWEVENT:
      handleWindowEvent(event.window, map);
      break;
    case SDL_KEYDOWN:
      handleKey(event.key, map);
      break;
    case SDL_MOUSEBUTTONDOWN:
      // Touches arrive as finger events too; take them there.
      if (event.button.button == SDL_BUTTON_LEFT && event.button.which != SDL_TOUCH_MOUSEID) {
        tapAt(event.button.x, event.button.y, map);
      }
      break;
    case SDL_FINGERDOWN: {
      int width = 0;
      int height = 0;
      SDL_GetWindowSize(window_.handle(), &width, &height);
      tapAt(static_cast<int>(event.tfinger.x * static_cast<float>(width)),
            static_cast<int>(event.tfinger.y * static_cast<float>(height)), map);
      break;
    }
    default:
      break;
  }
}

void WindowFramework::handleWindowEvent(const SDL_WindowEvent& event, const MessageMap& map) {
  if (event.event == SDL_WINDOWEVENT_CLOSE) endModal(kDialogCancel);
  if (event.event == SDL_WINDOWEVENT_EXPOSED || event.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
    paintAll(map);
  }
}

}  // namespace veltrana::platform

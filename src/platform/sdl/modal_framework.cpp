#include "platform/sdl/modal_framework.h"

#include <SDL.h>

namespace veltrana::platform {

void ModalFramework::paintAll(const MessageMap& map) {
  if (map.eraseBackground) map.eraseBackground(window().screen());
  if (map.paint) map.paint();
}

int ModalFramework::runModal(Dialog& dialog) {
  queue_.resetEnd();
  dialog.initDialog();
  const MessageMap map = dialog.messageMap();
  paintAll(map);
  int result = 0;
  while (!queue_.endRequested(result)) {
    dispatchFrontEvents(map);
    queue_.runPending();
  }
  // SDL keeps per-thread error text that it frees only for its own threads;
  // a dialog run on any other thread would leak it.
  SDL_TLSCleanup();
  return result;
}

}  // namespace veltrana::platform

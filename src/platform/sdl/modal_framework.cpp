#include "platform/sdl/modal_framework.h"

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
  return result;
}

}  // namespace veltrana::platform

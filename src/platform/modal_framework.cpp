/*
 * Runs a dialog's loop on the calling thread, alternating front events with posted work until an
 * end is requested. runBusy turns a similar loop on the same queue while a worker does the job.
 */
#include "platform/modal_framework.h"

#include <atomic>

#include "platform/threads.h"

namespace veltrana::platform {

void ModalFramework::paintAll(const MessageMap& map) {
  if (map.eraseBackground) map.eraseBackground(window().screen());
  if (map.paint) map.paint();
}

int ModalFramework::runModal(Dialog& dialog) {
  // Comes before initDialog, so an endModal called in there still counts.
  queue_.resetEnd();
  dialog.initDialog();
  map_ = dialog.messageMap();
  paintAll(map_);
  int result = 0;
  while (!queue_.endRequested(result)) {
    dispatchFrontEvents(map_);
    queue_.runPending();
  }
  modalEnded();
  return result;
}

void ModalFramework::runBusy(const std::function<void()>& work,
                             const std::function<void()>& cancel) {
  std::atomic<bool> done{false};
  WorkerThread worker([&](const std::stop_token&) {
    work();
    done = true;
    // Follows the store to done, so the loop this wakes sees the job finished.
    queue_.poke();
  });
  MessageMap busyMap = map_;
  busyMap.stylusDown = nullptr;
  busyMap.keyDown = nullptr;
  busy_ = true;
  bool cancelled = false;
  int result = 0;
  while (!done) {
    dispatchFrontEvents(busyMap);
    queue_.runPending(PostQueue::kRunsWhileBusy);
    // Calls cancel once at most; the loop goes on until work itself returns.
    if (!cancelled && queue_.endRequested(result)) {
      cancel();
      cancelled = true;
    }
  }
  busy_ = false;
  worker.stopAndJoin();
}

}  // namespace veltrana::platform

/*
 * Runs one viewer dialog, a local of initInstance, from start to end. Observers, taps and the
 * optional time limit are set up before the modal loop starts. Once it returns, the timer thread
 * is joined and the dialog shut down.
 */
#include "app/viewer_app.h"

#include "platform/threads.h"

namespace veltrana {

ViewerApp::ViewerApp(platform::Framework& framework, const platform::Services& services,
                     ViewerDialog::ConnectProcedure connect, ViewerRun run)
    : framework_(framework),
      services_(services),
      connect_(std::move(connect)),
      run_(std::move(run)) {}

void ViewerApp::postTaps(ViewerDialog& dialog) {
  auto tap = [this, &dialog](int x, int y) {
    // The queued call holds a reference to the local dialog, so shutdown has to discard those not
    // yet run.
    framework_.post([this, &dialog, x, y] {
      dialog.onStylusDown(0, x, y);
      if (run_.afterPaint) run_.afterPaint();
    });
  };
  if (run_.tapConnect)
    tap((kConnectArea.left + kConnectArea.right) / 2, (kConnectArea.top + kConnectArea.bottom) / 2);
  for (const auto& [x, y] : run_.taps) tap(x, y);
}

bool ViewerApp::initInstance() {
  ViewerDialog dialog(framework_, services_, connect_);
  // Headless lines come from the refresh thread, so that a pass that changes
  // nothing wakes no other thread; a snapshot wants every repaint.
  if (run_.onRefresh) dialog.setPassObserver(run_.onRefresh);
  if (run_.afterPaint) {
    dialog.setRefreshObserver([this](const RefreshReport&) { run_.afterPaint(); });
  }
  postTaps(dialog);
  platform::WorkerThread closer;
  if (run_.limit) {
    closer = platform::WorkerThread([this](std::stop_token stop) {
      // sleepFor is false when stopped early, so a dialog closed before the limit is not ended
      // again.
      if (services_.clock->sleepFor(*run_.limit, stop)) framework_.endModal(platform::kDialogOk);
    });
  }
  framework_.runModal(dialog);
  closer.stopAndJoin();
  dialog.shutdown();
  return false;
}

}  // namespace veltrana

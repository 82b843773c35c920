#pragma once
// The application object: runs the viewer dialog modally and ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/viewer_dialog.h"
#include "platform/framework.h"
#include "platform/services.h"

namespace veltrana {

struct ViewerRun {
  bool tapConnect = false;                              // tap the connect area once the page is up
  std::vector<std::pair<int, int>> taps;                // further taps, after that
  std::optional<std::chrono::seconds> limit;            // close the dialog after this long
  std::function<void(const RefreshReport&)> onRefresh;  // every pass, on the refresh thread
  std::function<void()> afterPaint;  // after each refresh or tap repaint, on the UI thread
};

class ViewerApp : public platform::Application {
 public:
  ViewerApp(platform::Framework& framework, const platform::Services& services,
            ViewerDialog::ConnectProcedure connect, ViewerRun run);

  bool initInstance() override;

 private:
  void postTaps(ViewerDialog& dialog);

  platform::Framework& framework_;
  platform::Services services_;
  ViewerDialog::ConnectProcedure connect_;
  ViewerRun run_;
};

}  // namespace veltrana

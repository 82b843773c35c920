#include "app/viewer_dialog.h"

namespace veltrana {

bool ViewerDialog::pressLeftButton() {
  using enum PageState;
  switch (currentPage) {
    case Main:
      previousPage = Main;
      currentPage = ToDetails;
      return true;
    case Details:
      previousPage = Details;
      currentPage = ToMain;
      return true;
    case Info:
      currentPage = previousPage;
      return true;
    case Fix:
    case Sky:
      // Back to the page whose buttons open them.
      previousPage = currentPage;
      currentPage = Details;
      return true;
    default:
      return false;
  }
}

bool ViewerDialog::pressRightButton() {
  using enum PageState;
  switch (currentPage) {
    case Main:
    case Details:
    case Fix:
    case Sky:
      previousPage = currentPage;
      currentPage = Info;
      return true;
    case Info:
      currentPage = Main;
      previousPage = Info;
      return true;
    default:
      return false;
  }
}

bool ViewerDialog::connectAreaActive() const {
  const DisplayState shown = display();
  return shown.showing == Showing::NotConnected || shown.shownStatus == kShownStalled;
}

void ViewerDialog::actOnLeftButton() {
  if (pressLeftButton()) paintPage();
}

void ViewerDialog::actOnRightButton() {
  if (pressRightButton()) paintPage();
}

void ViewerDialog::actOnConnectArea() {
  if (connectAreaActive() && currentPage == PageState::Main) runConnectSequence();
}

void ViewerDialog::onStylusDown(std::uint32_t, int x, int y) {
  if (kLeftButton.contains(x, y)) {
    actOnLeftButton();
    return;
  }
  if (kRightButton.contains(x, y)) {
    actOnRightButton();
    return;
  }
  if (currentPage == PageState::Details) {
    if (kFixButton.contains(x, y)) openPage(PageState::Fix);
    if (kSkyButton.contains(x, y)) openPage(PageState::Sky);
    return;
  }
  if (kConnectArea.contains(x, y)) actOnConnectArea();
}

void ViewerDialog::openPage(PageState page) {
  previousPage = currentPage;
  currentPage = page;
  paintPage();
}

void ViewerDialog::onKeyDown(char32_t key) {
  using enum PageState;
  switch (key) {
    case platform::kKeyLeft:
      actOnLeftButton();
      return;
    case platform::kKeyRight:
      actOnRightButton();
      return;
    case U' ':
    case U'c':
      actOnConnectArea();
      return;
    default:
      break;
  }
  // Only from a page on the screen, as a tap.
  const bool shown = currentPage == Main || currentPage == Details || currentPage == Info ||
                     currentPage == Fix || currentPage == Sky;
  const PageState page = key == U'f' ? Fix : key == U's' ? Sky : currentPage;
  if (shown && page != currentPage) openPage(page);
}

void ViewerDialog::runConnectSequence() {
  receiver.setLogging(logFilePath.u16string());
  // The search takes seconds per port; the window keeps painting and can be
  // closed meanwhile, which cuts the search short. The loop of an earlier
  // connection runs on: it sees the reset, shows "GPS not connected" and ends.
  framework_.runBusy([this] { connect_(receiver); }, [this] { receiver.cancelSearch(); });
  // A search quicker than one period leaves that loop asleep: one loop at a
  // time keeps the display state single-writer.
  refreshThread_.stopAndJoin();
  if (receiver.searchCancelled()) return;
  refreshThread_ =
      platform::WorkerThread([this](const std::stop_token& stop) { refreshThreadProc(stop); });
}

}  // namespace veltrana

#include <chrono>
#include <cmath>

#include "app/viewer_dialog.h"
#include "platform/text.h"

namespace veltrana {

std::int32_t nextShownStatus(std::int32_t current, double latitude, std::int32_t linkStatus,
                             bool noFix, bool positionKnown) {
  // Without a position only a stall has more to say: it offers the reconnect.
  if (!positionKnown) return linkStatus == kLinkStalled ? kShownStalled : kShownNoPosition;
  if (std::fabs(latitude) < kNoPositionThreshold) return kShownNoPosition;
  // A stalled link keeps its own status: it is what offers a reconnect.
  if (linkStatus == kLinkReceiving) return noFix ? kShownNoPosition : kShownReceiving;
  if (linkStatus == kLinkStalled) return kShownStalled;
  return current;
}

bool HeldAlarm::update(bool sick, Time now) {
  if (sick) lastSick_ = now;
  return lastSick_ && now - *lastSick_ < kHold;
}

namespace {

std::u16string coordinateText(const Position& position, double value) {
  return position.known ? formatFixed(value) : std::u16string(kNoFixText);
}

struct NoteFacts {
  bool sentinel;
  bool alarm;
  const Position& position;
  std::int32_t linkStatus;
  std::int32_t shownStatus;
  std::chrono::milliseconds quiet;
};

// A word or two under the values when they are red or missing, or why the
// search found nothing.
std::u16string noteFor(const NoteFacts& facts, const ReceiverContext& receiver) {
  if (facts.sentinel) return platform::utf8ToUtf16(receiver.searchFailure());
  if (facts.alarm) return std::u16string(kChecksumAlarmNote);
  if (facts.linkStatus == kLinkStalled) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(facts.quiet).count();
    return u"no data for " + formatDecimal(static_cast<std::int32_t>(seconds)) + u" s";
  }
  // Values that say "no fix" themselves need no note.
  if (facts.shownStatus == kShownNoPosition && facts.position.known) {
    return std::u16string(kNoFixText);
  }
  return {};
}

}  // namespace

bool ViewerDialog::refreshPass() {
  const Position position = receiver.position();
  const std::int32_t linkStatus = receiver.linkStatus.load();
  const bool noFix = receiver.noFix.load();
  const std::u16string portName = receiver.portName();
  const std::int32_t baudRate = receiver.baudRate.load();
  const bool sentinel = portName == kSentinelPortName;
  const auto now = services_.clock->now();
  const LinkHealth health = receiver.linkHealth(now);
  if (sentinel) checksumAlarm_.clear();
  const bool alarm =
      !sentinel && checksumAlarm_.update(ChecksumWindow::sick(health.checksums), now);
  const std::string device =
      sentinel || services_.serial == nullptr
          ? std::string()
          : platform::describeDevicePath(services_.serial->devicePath(portName));

  RefreshReport report;
  report.linkStatus = linkStatus;
  report.gnss = receiver.gnss();
  {
    std::lock_guard lock(displayMutex_);
    display_.shownStatus =
        nextShownStatus(display_.shownStatus, position.latitude, linkStatus, noFix, position.known);
    display_.portText = portName;
    display_.baudText = formatDecimal(baudRate);
    display_.latitudeText = coordinateText(position, position.latitude);
    display_.longitudeText = coordinateText(position, position.longitude);
    display_.showing = sentinel || alarm ? Showing::NotConnected : Showing::Values;
    display_.noteText = noteFor(
        {sentinel, alarm, position, linkStatus, display_.shownStatus, health.quiet}, receiver);
    display_.deviceText = platform::utf8ToUtf16(device);
    showEpoch(report.gnss, display_);
    report.display = display_;
  }
  if (passObserver_) passObserver_(report);
  // A pass that would paint what is shown wakes nobody, unless someone
  // watches every repaint.
  if (!watchEveryRefresh_ && !pageWouldChange(report.display)) return !sentinel;
  // A repaint also runs while a search holds the user-interface thread, so the
  // page tells what the search does to the receiver.
  framework_.postRepaint([this, report] {
    paintPage();
    if (refreshObserver_) refreshObserver_(report);
  });
  return !sentinel;
}

namespace {

// Whether two states look the same on the page drawn from picture: the fix
// and sky values change every second, and only their own pages show them.
bool sameOnPage(const DisplayState& shown, const DisplayState& next,
                const std::filesystem::path& picture) {
  const auto page = picture.filename().string();
  return shown.latitudeText == next.latitudeText && shown.longitudeText == next.longitudeText &&
         shown.portText == next.portText && shown.baudText == next.baudText &&
         shown.shownStatus == next.shownStatus && shown.showing == next.showing &&
         shown.noteText == next.noteText && shown.deviceText == next.deviceText &&
         (page != kFixPageFile || shown.fixTexts == next.fixTexts) &&
         (page != kSkyPageFile || shown.sky == next.sky);
}

}  // namespace

bool ViewerDialog::pageWouldChange(const DisplayState& next) const {
  std::filesystem::path picture;
  platform::FileIdentity paintedVersion;
  {
    std::lock_guard lock(displayMutex_);
    if (!painted_ || !painted_->identity ||
        !sameOnPage(painted_->display, next, painted_->picture)) {
      return true;
    }
    picture = painted_->picture;
    paintedVersion = *painted_->identity;
  }
  // The picture's file may have changed too: that shows at the next pass.
  const auto identity = services_.files->identify(picture);
  return !identity || !identity->settled || !identity->sameVersion(paintedVersion);
}

void ViewerDialog::refreshThreadProc(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    if (!refreshPass()) return;
    if (!services_.clock->sleepFor(kRefreshPeriod, stop)) return;
  }
}

}  // namespace veltrana

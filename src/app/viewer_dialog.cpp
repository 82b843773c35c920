/*
 * Sets the dialog up, hands its state between threads and takes it down. The constructor loads the
 * icons, and initDialog resets the pages and settles the folders before it names the log file. The
 * display state passes by copy under a mutex, so callers hold no reference into it. shutdown ends
 * the threads, then drops the queued work.
 */
#include "app/viewer_dialog.h"

#include <cstdio>
#include <cstdlib>

#include "app/log_folder.h"

namespace veltrana {
namespace {

// Each char becomes one UTF-16 unit with no decoding, which is right for ASCII only.
std::u16string widen(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// 7 becomes "07", 12 stays "12".
std::u16string twoDigits(int value) {
  std::u16string digits = formatDecimal(value);
  // insert, not u"0" + string: GCC 12 warns falsely about that form at -O3.
  if (value < 10) digits.insert(digits.begin(), u'0');
  return digits;
}

}  // namespace

std::u16string formatDecimal(std::int32_t value) {
  // The longest value, -2147483648, takes 11 characters and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  return widen(text);
}

std::u16string formatFixed(double value) {
  // "%f" of the largest double needs some 317 characters.
  char text[400];
  std::snprintf(text, sizeof text, "%f", value);
  return widen(text);
}

ViewerDialog::ViewerDialog(platform::Framework& framework, const platform::Services& services,
                           ConnectProcedure connect)
    : receiver(services), framework_(framework), services_(services), connect_(std::move(connect)) {
  loadIcons();
}

ViewerDialog::~ViewerDialog() { shutdown(); }

void ViewerDialog::loadIcons() {
  // Looked up here because the constructor runs before initDialog sets pageFolder.
  const auto folder =
      findProgramLayout(services_.system->executablePath().parent_path(), *services_.files)
          .dataFolder;
  largeIcon_ = framework_.drawing().loadBitmap(folder / kLargeIconFile);
  smallIcon_ = framework_.drawing().loadBitmap(folder / kSmallIconFile);
}

platform::MessageMap ViewerDialog::messageMap() {
  return {
      [this](std::uint32_t flags, int x, int y) { onStylusDown(flags, x, y); },
      [this] { paintPage(); },
      [this](platform::Bitmap& context) { return eraseBackground(context); },
      [this](char32_t key) { onKeyDown(key); },
  };
}

bool ViewerDialog::initDialog() {
  previousPage = PageState::Initial;
  currentPage = PageState::Initial;
  setDisplay(DisplayState{});
  platform::Window& window = framework_.window();
  if (largeIcon_ && smallIcon_) window.setIcons(*largeIcon_, *smallIcon_);
  window.setCaption(kCaption);
  window.bringToForeground();
  window.coverScreen();
  exeFolder = services_.system->executablePath().parent_path();
  const ProgramLayout layout = findProgramLayout(exeFolder, *services_.files);
  pageFolder = layout.dataFolder;
  logFolder = chooseLogFolder(exeFolder, layout.installed, *services_.files,
                              services_.system->userStateFolder());
  buildLogFilePath();
  return true;
}

// 2024, 3, 7, 9, 5, 0 gives "2024_03_07_09_05_00", so names of four-digit years sort by time.
std::u16string ViewerDialog::buildLogFileName(int year, int month, int day, int hour, int minute,
                                              int second) {
  return formatDecimal(year) + u"_" + twoDigits(month) + u"_" + twoDigits(day) + u"_" +
         twoDigits(hour) + u"_" + twoDigits(minute) + u"_" + twoDigits(second);
}

// logFolder must be chosen first. The name carries the time of this call, not of a later connect.
void ViewerDialog::buildLogFilePath() {
  const platform::LocalTime now = services_.system->localTime();
  const std::u16string name =
      buildLogFileName(now.year, now.month, now.day, now.hour, now.minute, now.second);
  logFilePath = logFolder / (name + u".txt");
}

DisplayState ViewerDialog::display() const {
  std::lock_guard lock(displayMutex_);
  return display_;
}

void ViewerDialog::setDisplay(const DisplayState& state) {
  std::lock_guard lock(displayMutex_);
  display_ = state;
}

void ViewerDialog::setRefreshObserver(std::function<void(const RefreshReport&)> observer) {
  // An empty observer turns the flag off again.
  watchEveryRefresh_ = static_cast<bool>(observer);
  refreshObserver_ = std::move(observer);
}

void ViewerDialog::setPassObserver(std::function<void(const RefreshReport&)> observer) {
  passObserver_ = std::move(observer);
}

// The refresh loop posts repaints, so it ends before the queue is emptied; the other way round one
// could slip in after. ViewerApp calls this and the destructor does so again, so a second run must
// do no harm.
void ViewerDialog::shutdown() {
  refreshThread_.stopAndJoin();
  receiver.endReader();
  framework_.discardPosted();
}

}  // namespace veltrana

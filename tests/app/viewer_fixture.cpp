/*
 * Sets up the dialog's surroundings from fakes and a scratch folder. The constructor holds the
 * clock's sleeps, points the executable path into the folder and writes the page pictures, all
 * before open() builds and initialises the dialog. Each connection is counted and then handed to
 * connectOutcome.
 */
#include "viewer_fixture.h"

namespace veltrana::testing {

ViewerFixture::ViewerFixture() {
  clock.holdSleeps();
  system.setExecutablePath(folder.path() / "veltrana");
  writePages();
}

// The dialog goes first, while the clock, files and framework it was given still exist.
ViewerFixture::~ViewerFixture() { dialog.reset(); }

platform::Services ViewerFixture::services() {
  platform::Services result;
  result.clock = &clock;
  result.serial = &serial;
  result.files = &files;
  result.system = &system;
  return result;
}

ViewerDialog& ViewerFixture::open() {
  // Looks connectOutcome up at each call, so a test may replace it after open().
  dialog = std::make_unique<ViewerDialog>(counting, services(), [this](ReceiverContext& context) {
    ++connects;
    connectOutcome(context);
  });
  dialog->initDialog();
  return *dialog;
}

void ViewerFixture::writePages(int width, int height) {
  writeSolidBmp(folder.path() / "MainPage.bmp", width, height, kMainColour);
  writeSolidBmp(folder.path() / "Details.bmp", width, height, kDetailsColour);
  writeSolidBmp(folder.path() / "Info.bmp", width, height, kInfoColour);
  writeSolidBmp(folder.path() / "FixPage.bmp", width, height, kFixColour);
  writeSolidBmp(folder.path() / "SkyPage.bmp", width, height, kSkyColour);
}

void ViewerFixture::backDatePages(std::filesystem::file_time_type when) {
  for (const char* name :
       {"MainPage.bmp", "Details.bmp", "Info.bmp", "FixPage.bmp", "SkyPage.bmp"}) {
    std::filesystem::last_write_time(folder.path() / name, when);
  }
}

void ViewerFixture::clearScreen(platform::Colour colour) {
  auto fill = framework.drawing().createBitmap(240, 320, colour);
  framework.drawing().blockCopy(*fill, screen(), 240, 320);
}

}  // namespace veltrana::testing

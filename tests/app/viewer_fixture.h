#pragma once
// A viewer dialog on the headless front, reading plain one-colour pages from
// a scratch folder, with the connection procedure replaced by a recorder.
#include <atomic>
#include <functional>
#include <memory>

#include "app/viewer_dialog.h"
#include "app_test_support.h"
#include "platform/front.h"
#include "platform/testing/fake_serial.h"

namespace veltrana::testing {

inline constexpr platform::Colour kMainColour{10, 20, 30};
inline constexpr platform::Colour kDetailsColour{40, 50, 60};
inline constexpr platform::Colour kInfoColour{70, 80, 90};
inline constexpr platform::Colour kFixColour{100, 110, 120};
inline constexpr platform::Colour kSkyColour{130, 140, 150};
inline constexpr platform::Colour kBlack{0, 0, 0};

class ViewerFixture {
 public:
  ViewerFixture();
  ~ViewerFixture();

  platform::Services services();
  // Builds and initialises the dialog, as the framework would.
  ViewerDialog& open();
  void writePages(int width = 240, int height = 320);
  // Page pictures written long ago, as installed ones are.
  void backDatePages(std::filesystem::file_time_type when =
                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  platform::Bitmap& screen() { return framework.window().screen(); }
  void clearScreen(platform::Colour colour);
  // Which page colour fills the screen's top-left pixel.
  platform::Colour shownPage() { return screen().pixel(0, 0); }

  TempFolder folder;
  platform::FakeSystem system;
  PicturesOnDisk files;
  platform::FakeClock clock;         // holds every sleep
  platform::FakeSerialPorts serial;  // names devices; nothing in the viewer's tests opens one
  platform::HeadlessFramework framework{platform::FrontOptions{.headless = true}};
  CountingFramework counting{framework};  // what the dialog draws with
  std::atomic<int> connects{0};
  // What the recorded connection leaves in the context.
  std::function<void(ReceiverContext&)> connectOutcome = [](ReceiverContext&) {};
  std::unique_ptr<ViewerDialog> dialog;
};

}  // namespace veltrana::testing

// One page paint as the refresh loop asks for it: the page picture read from
// its file, two texts drawn on it, one block copy to the screen.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/viewer_dialog.h"
#include "platform/front.h"
#include "platform/testing/fake_system.h"
#include "platform/testing/memory_files.h"

namespace {

using namespace veltrana;
using enum PageState;

// Builds a headless dialog on fake services and times only its painting. Set-up, initDialog and
// the display values stay outside the loop, so their cost never enters the figures. The services,
// the framework and the dialog are declared in that order because each local is destroyed before
// the ones it was built from.
void paintPage(benchmark::State& state, PageState page, Showing showing) {
  platform::FakeSystem system;
  system.setExecutablePath(std::filesystem::path(VELTRANA_PAGES_DIR) / "veltrana");
  platform::MemoryFiles files;
  platform::Services services;
  services.system = &system;
  services.files = &files;
  platform::HeadlessFramework framework(platform::FrontOptions{.headless = true});
  ViewerDialog dialog(framework, services, [](ReceiverContext&) {});
  dialog.initDialog();
  dialog.setDisplay({u"52.090777", u"5.121977", u"COM7:", u"4800", 1, showing});
  for (auto _ : state) {
    // Set again on each pass, so every timed paint starts from the requested page whatever the
    // previous paint left in currentPage.
    dialog.currentPage = page;
    dialog.paintPage();
  }
}

void BM_PaintMainPageWithValues(benchmark::State& state) {
  paintPage(state, Main, Showing::Values);
}
// Passes the same texts as the run with values; only the Showing argument differs, so the two
// main-page figures can be compared directly.
void BM_PaintMainPageNotConnected(benchmark::State& state) {
  paintPage(state, Main, Showing::NotConnected);
}
void BM_PaintDetailsPage(benchmark::State& state) { paintPage(state, Details, Showing::Values); }
void BM_PaintInfoPage(benchmark::State& state) { paintPage(state, Info, Showing::Values); }

BENCHMARK(BM_PaintMainPageWithValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintMainPageNotConnected)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintDetailsPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintInfoPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The veltrana program: the viewer in a window or headless, its demo, and
// the port listing.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/demo_receiver.h"
#include "app/headless_line.h"
#include "app/search_connect.h"
#include "app/viewer_app.h"
#include "platform/diagnostics.h"
#include "platform/front.h"
#include "platform/host_platform.h"
#include "platform/gpsd_stream.h"
#include "platform/stop_signals.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "ports/port_listing.h"

#ifndef VELTRANA_VERSION
#define VELTRANA_VERSION "0.0.0"
#endif

namespace {

using namespace veltrana;

constexpr int kFailed = 1;  // could not start, or a headless connect found nothing
constexpr int kUsageError = 2;
constexpr char kTryHelp[] = "\nTry 'veltrana --help'.";

// To stderr as "veltrana: ...", through the sink every other part tells the user by.
void tell(std::string_view message) { platform::diagnose(platform::Source::Program, message); }

// SIGINT and SIGTERM close the dialog as the window's close button does, so
// a search in progress is cut short and every thread is joined. Made before
// any thread starts, so that every thread leaves the two signals to it.
class StopOnSignal {
 public:
  StopOnSignal()
      : watch_(platform::watchStopSignals([this] {
          if (platform::Framework* framework = target_.load()) {
            framework->endModal(platform::kDialogCancel);
          }
        })) {}
  void close(platform::Framework* framework) { target_ = framework; }
  // Before the framework goes.
  void end() { watch_.reset(); }

 private:
  std::atomic<platform::Framework*> target_{nullptr};
  std::unique_ptr<platform::StopSignalWatch> watch_;
};

ViewerRun viewerRun(const CommandLine& line, platform::Framework& framework,
                    platform::System& system) {
  ViewerRun run;
  run.tapConnect = line.connect || (line.demo && line.headless);
  run.taps = line.taps;
  if (line.seconds) run.limit = std::chrono::seconds(*line.seconds);
  if (line.headless) {
    run.onRefresh = [timestamps = line.timestamps, json = line.json,
                     &system](const RefreshReport& report) {
      const std::string local = timestamps ? isoLocalTime(system.localTime()) : "";
      if (json) {
        std::cout << headlessJson(report, local) << std::endl;
        return;
      }
      if (timestamps) std::cout << local << ' ';
      std::cout << headlessLine(report) << std::endl;
    };
  }
  if (line.snapshot) {
    run.afterPaint = [&framework, file = *line.snapshot] {
      if (!framework.drawing().savePng(framework.window().screen(), file)) {
        tell("cannot write " + file.string());
      }
    };
  }
  return run;
}

platform::PlatformOptions platformOptions(const CommandLine& line) {
  platform::PlatformOptions options;
  options.registryFile = line.registryFile;
  if (line.lockDir) options.lockDir = *line.lockDir;
  if (line.sysRoot) options.sysRoot = *line.sysRoot;
  // The demo is about its own receiver, not the one a gpsd may share.
  options.gpsd = line.gpsd || !line.demo ? line.gpsd : std::optional<std::string>("off");
  for (const auto& [name, path] : line.devices) {
    options.extraDevices.emplace_back(platform::utf8ToUtf16(name), path);
  }
  return options;
}

int runViewer(const CommandLine& line, const platform::PlatformOptions& options,
              StopOnSignal& stopOnSignal) {
  platform::FrontOptions front;
  front.headless = line.headless;
  front.scale = line.scale;
  front.fullScreen = line.fullScreen;
  std::unique_ptr<platform::Framework> framework;
  try {
    framework = platform::makeFramework(front);
  } catch (const std::exception& failure) {
    tell(std::string(failure.what()) + "\n(use --headless to run without a window)");
    return kFailed;
  }
  // Without the page font not even "GPS not connected" could be drawn.
  if (const std::string problem = framework->drawing().fontProblem(kPageFont); !problem.empty()) {
    tell(problem);
    return kFailed;
  }
  platform::HostPlatform host(options);
  for (const auto& warning : host.warnings()) tell(warning);
  const platform::Services services = host.services(&framework->waitCursor());
  stopOnSignal.close(framework.get());
  std::atomic<bool> nothingFound{false};
  SearchOptions search;
  search.beforeSearch = [&host] {
    host.refreshHostPorts();
    host.refreshGpsd();
  };
  search.verbose = line.verbose;
  for (const auto& device : options.extraDevices) search.namedDevices.push_back(device.first);
  if (line.headless) {
    // Nobody is there to tap again: a script hears it from the exit status.
    search.onNothingFound = [&nothingFound, &framework](const std::string&) {
      nothingFound = true;
      framework->endModal(platform::kDialogCancel);
    };
  }
  ViewerApp app(*framework, services, searchingConnect(std::move(search)),
                viewerRun(line, *framework, *services.system));
  app.initInstance();
  stopOnSignal.end();
  return nothingFound ? kFailed : 0;
}

std::vector<std::u16string> deviceNames(platform::HostPlatform& host) {
  std::vector<std::u16string> names;
  for (const auto& device : host.devices().devices()) names.push_back(device.name);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const ParseResult parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    tell(parsed.error + kTryHelp);
    return kUsageError;
  }
  const CommandLine& line = parsed.options;
  if (line.gpsd && *line.gpsd != "off" && !platform::parseGpsdEndpoint(*line.gpsd)) {
    tell("--gpsd needs HOST[:PORT] or off, got '" + *line.gpsd + "'" + kTryHelp);
    return kUsageError;
  }
  if (line.help) {
    std::cout << usageText(platform::kHostIsWindows ? HelpSystem::Windows : HelpSystem::Linux);
    return 0;
  }
  if (line.version) {
    std::cout << "veltrana " << VELTRANA_VERSION << '\n';
    return 0;
  }
  platform::PlatformOptions options = platformOptions(line);
  if (line.listPorts) {
    platform::HostPlatform host(options);
    host.refreshGpsd();  // its port, when one answers
    std::vector<std::u16string> named;
    for (const auto& device : options.extraDevices) named.push_back(device.first);
    std::cout << ports::describePorts(host.services(), deviceNames(host), host.warnings(), named);
    return 0;
  }
  StopOnSignal stopOnSignal;
  std::unique_ptr<DemoReceiver> demo;
  if (line.demo) {
    const auto exeFolder = platform::HostSystem().executablePath().parent_path();
    std::string error;
    demo = DemoReceiver::start(exeFolder, error);
    if (!demo) {
      tell("cannot start the demo receiver: " + error);
      return kFailed;
    }
    options.extraDevices.emplace_back(std::u16string(kDemoPortName), demo->devicePath());
    options.simulatedReceiver = demo->epochSource();
    tell("demo receiver on " + demo->devicePath() + " as " + platform::utf16ToUtf8(kDemoPortName));
  }
  return runViewer(line, options, stopOnSignal);
}

// Time to connect through real pseudo-terminals: a receiver at 4800 baud,
// listed last, behind 0, 2 or 6 other ports (half silent, half noisy), against
// the sum of the time-outs that the order of trials allows. Then the time from
// the connect tap to the first position shown, from a receiver at 1 Hz read
// directly and read through a real gpsd, beside gpsd's own first report to a
// client of its own (gpspipe -w), all on the same simulator.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gpsd_kit.h"
#include "platform/gpsd_multiplexer.h"
#include "platform/linux/linux_platform.h"
#include "ports/connection.h"
#include "ports/port_scan.h"
#include "pty_kit.h"
#include "receiver/receiver_context.h"

namespace veltrana {
namespace {

using testing::NoisyPty;
using testing::Pty;
using testing::SimulatedReceiver;

constexpr std::int32_t kReceiverBaud = 4800;

// Milliseconds the port scan may wait in the worst case before reception
// starts: every quick probe runs out its total time-out, and every rate trial
// on a port that answered runs out its own, up to the receiver's trial and the
// reception test after it. The first try and the multiplexer cost nothing
// here: no device is named "COM30:" and no intermediate driver is enabled.
std::uint64_t timeoutSumMs(int silentPorts, int noisyPorts) {
  const std::uint64_t ports = static_cast<std::uint64_t>(silentPorts + noisyPorts) + 1;
  const std::uint64_t answering = static_cast<std::uint64_t>(noisyPorts) + 1;
  std::uint64_t sum = ports * kQuickProbeTimeouts.readTotalConstant;
  for (auto rate : scanBaudRates) {
    sum += answering * kRateTrialTimeouts.readTotalConstant;  // the receiver is listed last
    if (rate == kReceiverBaud) break;
  }
  return sum + kRateTrialTimeouts.readTotalConstant;  // the 60-byte reception test
}

std::filesystem::path writeRegistryFile() {
  auto file = std::filesystem::temp_directory_path() /
              ("veltrana-bench-connect-" + std::to_string(::getpid()) + ".reg");
  // Version 6.0: a miss would not go on to the fixed names.
  std::ofstream(file) << "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Veltrana]\r\n"
                         "\"OsVersionMajor\"=dword:00000006\r\n"
                         "\"OsVersionMinor\"=dword:00000000\r\n";
  return file;
}

void connectAmongOtherPorts(benchmark::State& state) {
  const int others = static_cast<int>(state.range(0));
  const int silentCount = others / 2;
  const int noisyCount = others - silentCount;
  std::vector<std::unique_ptr<Pty>> ports;
  platform::PlatformOptions options;
  options.scanHost = false;
  options.registryFile = writeRegistryFile();
  for (int i = 0; i < others; ++i) {
    ports.push_back(i < silentCount ? std::make_unique<Pty>() : std::make_unique<NoisyPty>());
    options.extraDevices.emplace_back(u"COM1" + std::u16string(1, u'1' + i) + u":",
                                      ports.back()->path());
  }
  SimulatedReceiver receiver(VELTRANA_NMEA_SIM, kReceiverBaud);
  if (receiver.path().empty()) {
    state.SkipWithError("nmea-sim did not start");
    return;
  }
  options.extraDevices.emplace_back(u"COM20:", receiver.path());
  platform::LinuxPlatform host(options);
  ReceiverContext context(host.services());

  bool found = true;
  for (auto _ : state) {
    connectReceiver(context);
    found = found && context.portName() == u"COM20:" && context.baudRate == kReceiverBaud;
  }
  if (!found) state.SkipWithError("the receiver was not found");
  state.counters["timeout_sum_s"] =
      static_cast<double>(timeoutSumMs(silentCount, noisyCount)) / 1000.0;
  state.counters["silent"] = silentCount;
  state.counters["noisy"] = noisyCount;
  std::filesystem::remove(*options.registryFile);
}

BENCHMARK(connectAmongOtherPorts)
    ->ArgName("others")
    ->Arg(0)
    ->Arg(2)
    ->Arg(6)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// ---- first position: direct, through gpsd, gpsd's own report -------------

using namespace std::chrono_literals;
using testing::GpsPipe;
using testing::RealGpsd;

constexpr std::uint32_t kPtyRate = 38400;  // the rate gpsd leaves a pty at
constexpr int kFirstPositionRuns = 5;

// One receiver at 1 Hz for the three ways of reading it. The direct runs come
// last, without gpsd: they need the tty to themselves, and the rate they set
// (as a custom rate) sends gpsd hunting for another.
struct SharedReceiver {
  SimulatedReceiver receiver{VELTRANA_NMEA_SIM, kPtyRate, "", {"--rate", "1"}};
  std::unique_ptr<RealGpsd> gpsd;
  std::filesystem::path registry = writeRegistryFile();

  ~SharedReceiver() { std::filesystem::remove(registry); }

  RealGpsd* startGpsd() {
    if (!gpsd && testing::gpsdMissing().empty()) {
      gpsd = std::make_unique<RealGpsd>(receiver.path());
      if (!gpsd->running() || !gpsd->relaysSentences(10s)) gpsd.reset();
    }
    return gpsd.get();
  }
  void stopGpsd() { gpsd.reset(); }
};

SharedReceiver& sharedReceiver() {
  static SharedReceiver shared;
  return shared;
}

bool positionShown(const ReceiverContext& context, std::chrono::seconds within) {
  const auto giveUp = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < giveUp) {
    if (context.linkStatus == kLinkReceiving && context.position().latitude != 0.0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The tap runs the host view's refresh and the search; the clock stops when
// the reader has stored the first position. A search that ends elsewhere is
// counted as missed, and its time, up to giving up, still counts.
void timeConnects(benchmark::State& state, platform::LinuxPlatform& host,
                  std::u16string_view expectedPort) {
  int missed = 0;
  for (auto _ : state) {
    ReceiverContext context(host.services());
    const auto start = std::chrono::steady_clock::now();
    host.refreshGpsd();
    connectReceiver(context);
    const bool found = context.portName() == expectedPort && positionShown(context, 15s);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!found) ++missed;
  }
  state.counters["missed"] = missed;
}

void firstPositionDirect(benchmark::State& state) {
  auto& shared = sharedReceiver();
  shared.stopGpsd();
  if (shared.receiver.path().empty()) {
    state.SkipWithError("nmea-sim did not start");
    return;
  }
  platform::PlatformOptions options;
  options.scanHost = false;
  options.gpsd = "off";
  options.registryFile = shared.registry;
  options.extraDevices.emplace_back(u"COM20:", shared.receiver.path());
  platform::LinuxPlatform host(options);
  timeConnects(state, host, u"COM20:");
}

void firstPositionThroughGpsd(benchmark::State& state) {
  RealGpsd* gpsd = sharedReceiver().startGpsd();
  if (gpsd == nullptr) {
    state.SkipWithError("no gpsd running");
    return;
  }
  platform::PlatformOptions options;
  options.scanHost = false;
  options.gpsd = gpsd->endpoint();
  options.registryFile = sharedReceiver().registry;
  platform::LinuxPlatform host(options);
  timeConnects(state, host, u"GPD0:");
}

// From starting gpspipe -w to its first report with a position.
void firstReportOfGpspipe(benchmark::State& state) {
  RealGpsd* gpsd = sharedReceiver().startGpsd();
  if (gpsd == nullptr) {
    state.SkipWithError("no gpsd running");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    GpsPipe pipe(*gpsd, "-w");
    bool reported = false;
    while (auto line = pipe.nextLine(5s)) {
      if (line->find("\"class\":\"TPV\"") != std::string::npos &&
          line->find("\"lat\":") != std::string::npos) {
        reported = true;
        break;
      }
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    pipe.stop();
    if (!reported) {
      state.SkipWithError("gpspipe reported no position");
      return;
    }
  }
}

// What asking for gpsd costs a connect on a host where none runs.
void askingForGpsdWhenNoneRuns(benchmark::State& state) {
  const platform::GpsdEndpoint nobody{"localhost", testing::freeLoopbackPort()};
  bool answered = false;
  for (auto _ : state) {
    answered = answered || platform::gpsdAnswers(nobody, platform::GpsdMultiplexer::kConnectLimit,
                                                 platform::GpsdMultiplexer::kGreetingLimit);
  }
  if (answered) state.SkipWithError("something answered on a free port");
}

BENCHMARK(askingForGpsdWhenNoneRuns)->Unit(benchmark::kMicrosecond);
BENCHMARK(firstPositionThroughGpsd)
    ->Iterations(kFirstPositionRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(firstReportOfGpspipe)
    ->Iterations(kFirstPositionRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(firstPositionDirect)
    ->Iterations(kFirstPositionRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrana

BENCHMARK_MAIN();

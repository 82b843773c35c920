// Time to connect through real pseudo-terminals: a receiver at 4800 baud,
// listed last, behind 0, 2 or 6 other ports (half silent, half noisy), against
// the sum of the time-outs that the order of trials allows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "ports/connection.h"
#include "ports/port_scan.h"
#include "pty_kit.h"
#include "receiver/receiver_context.h"

namespace veltrana {
namespace {

using testing::NoisyPty;
using testing::SilentPty;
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
  std::vector<std::unique_ptr<SilentPty>> ports;
  platform::PlatformOptions options;
  options.scanHost = false;
  options.registryFile = writeRegistryFile();
  for (int i = 0; i < others; ++i) {
    ports.push_back(i < silentCount ? std::make_unique<SilentPty>() : std::make_unique<NoisyPty>());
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

}  // namespace
}  // namespace veltrana

BENCHMARK_MAIN();

// Loading a registry export file: time per value stays flat from 10k to 1M
// values in one key (and as many subkeys under one key), and a file at the
// 16 MB limit loads, and takes its one write, well within a second or two.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "platform/registry_file.h"
#include "temp_folder.h"

namespace {

using veltrana::platform::FileRegistry;
using veltrana::platform::RegistryKey;

constexpr char kKey[] = "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\GPS Intermediate Driver]";

std::string valueLine(std::int64_t index) {
  char line[64];
  std::snprintf(line, sizeof line, "\"Value%lld\"=dword:%08llx\r\n", static_cast<long long>(index),
                static_cast<unsigned long long>(index));
  return line;
}

std::string manyValues(std::int64_t count) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n" + std::string(kKey) + "\r\n";
  for (std::int64_t i = 0; i < count; ++i) text += valueLine(i);
  return text;
}

std::string manySubkeys(std::int64_t count) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (std::int64_t i = 0; i < count; ++i) {
    text += "[HKEY_LOCAL_MACHINE\\Drivers\\Active\\" + std::to_string(i) + "]\r\n\"Name\"=\"COM" +
            std::to_string(i) + ":\"\r\n";
  }
  return text;
}

// Values in one key up to just under the size limit.
std::string fileAtTheLimit() {
  std::string text = manyValues(0);
  const std::size_t limit = (std::size_t{16} << 20) - 64;
  for (std::int64_t i = 0;; ++i) {
    const std::string line = valueLine(i);
    if (text.size() + line.size() > limit) return text;
    text += line;
  }
}

void load(benchmark::State& state, const std::string& text) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  for (auto _ : state) {
    FileRegistry registry;
    registry.loadText(bytes, "bench.reg");
    benchmark::DoNotOptimize(registry);
  }
  // Flat across sizes when loading is linear.
  state.counters["per_entry"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void valuesInOneKey(benchmark::State& state) { load(state, manyValues(state.range(0))); }
BENCHMARK(valuesInOneKey)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond);

void subkeysUnderOneKey(benchmark::State& state) { load(state, manySubkeys(state.range(0))); }
BENCHMARK(subkeysUnderOneKey)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond);

// From disk, as --registry reads it, then the write-back of "IsEnabled" = 0
// (the file is read again and written whole).
void fileAtTheSizeLimit(benchmark::State& state) {
  veltrana::testing::TempFolder scratch{"veltrana-registry-bench"};
  const auto file = scratch.path() / "limit.reg";
  const std::string text = fileAtTheLimit();
  const bool write = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    state.ResumeTiming();
    FileRegistry registry;
    if (!registry.loadFile(file)) state.SkipWithError("cannot load");
    if (write) {
      RegistryKey key = 0;
      registry.openKey(u"System\\CurrentControlSet\\GPS Intermediate Driver", key);
      if (!registry.setNumber(key, u"IsEnabled", 0)) state.SkipWithError("cannot save");
    }
  }
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(fileAtTheSizeLimit)->ArgName("write")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

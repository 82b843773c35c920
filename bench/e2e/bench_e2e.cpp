// bench-e2e [--seconds N] [--mode paced|fast|both]
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "child.h"

namespace {

using veltrana::testing::Child;
using veltrana::testing::ChildOptions;
using veltrana::testing::Sink;

namespace fs = std::filesystem;

// With ten bits on the line for each byte, this is at most 11520 bytes a second.
constexpr int kLineBaud = 115200;
// Time the reader gets after the simulator stops, to drain the pty.
constexpr int kDrainSeconds = 3;

// Finds "name=" in the simulator's statistics and reads the digits after it. With "valid=1200
// dropped=3", asking for "dropped" gives 3. A missing field gives 0, the same as a field that is
// really zero.
unsigned long long statField(const std::string& stats, const std::string& name) {
  const std::size_t at = stats.find(name + "=");
  if (at == std::string::npos) return 0;
  return std::strtoull(stats.c_str() + at + name.size() + 1, nullptr, 10);
}

// Loads the whole log into memory and counts its line ends. A missing or empty file gives 0, and a
// last record without its line end is not counted.
std::size_t countLogRecords(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::size_t records = 0;
  // UTF-16LE: each record ends in CR 00 LF 00.
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 2) {
    // Steps of two bytes stay on UTF-16 code units, so a match cannot begin in the middle of a
    // character. The length 4 is passed because the pattern contains zero bytes, at which a plain
    // C string would stop.
    if (bytes.compare(i, 4, std::string("\r\0\n\0", 4)) == 0) ++records;
  }
  return records;
}

// Runs one simulator and one reader to their end and prints one row. Returns false without a row
// when the simulator names no device or either program exits with a non-zero status.
bool runOnce(const char* mode, bool fast, int seconds, const fs::path& workDir) {
  const fs::path log = workDir / (std::string(mode) + ".log");
  // Records left by an earlier run under this name would be counted as logged. Removing a file
  // that does not exist is no error here.
  fs::remove(log);
  std::vector<std::string> simArgs = {
      NMEA_SIM_PATH, "--baud",    std::to_string(kLineBaud), "--rate",
      "0",           "--seconds", std::to_string(seconds)};
  if (fast) simArgs.push_back("--fast");
  Child sim(simArgs, ChildOptions{.out = Sink::Pipe, .err = Sink::Pipe});
  // The first line on the simulator's standard output is the device path, which the reader needs
  // as its argument, so the reader cannot be started earlier.
  const auto device = sim.started() ? sim.readLine(std::chrono::seconds(5)) : std::nullopt;
  if (!device) {
    std::fprintf(stderr, "bench-e2e: nmea-sim did not start\n");
    return false;
  }
  Child reader({NMEA_READ_PATH, *device, "--baud", std::to_string(kLineBaud), "--log", log.string(),
                "--seconds", std::to_string(seconds + kDrainSeconds)},
               ChildOptions{.out = Sink::Discard});
  // The error pipe is read before the wait: a child blocked on a full pipe would never end. The
  // CPU times are taken after both waits, so they cover the complete runs.
  const std::string simStats = sim.readErrors();
  const int simExit = sim.waitForEnd();
  const int readerExit = reader.waitForEnd();
  const double simCpu = sim.cpuSeconds();
  const double readerCpu = reader.cpuSeconds();
  if (simExit != 0 || readerExit != 0) {
    std::fprintf(stderr, "bench-e2e: nmea-sim exited %d, nmea-read %d\n%s", simExit, readerExit,
                 simStats.c_str());
    return false;
  }
  const unsigned long long sent = statField(simStats, "valid");
  const unsigned long long dropped = statField(simStats, "dropped");
  const std::size_t logged = countLogRecords(log);
  // Signed, because a log with more records than were sent gives a negative figure. With
  // valid=9990, dropped=10 and 9985 records logged, 15 are lost.
  const long long lost = static_cast<long long>(sent + dropped) - static_cast<long long>(logged);
  // The CPU share is taken over the reader's own running time, drain included: for a 60 s run, 6.3
  // s of CPU in 63 s prints 10.0 %.
  std::printf(
      "%-6s %3d s  sent %9llu  logged %9zu  lost %6lld  sent/s %8.0f  reader CPU %6.2f s "
      "(%.1f %%)  sim CPU %6.2f s\n",
      mode, seconds, sent + dropped, logged, lost, static_cast<double>(sent + dropped) / seconds,
      readerCpu, 100.0 * readerCpu / (seconds + kDrainSeconds), simCpu);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  std::string mode = "both";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--seconds" && i + 1 < argc) {
      const std::string value = argv[++i];
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // Comparing end with the end of the text rejects trailing characters such as "60s", which
      // from_chars alone would accept as 60.
      if (error != std::errc() || end != value.data() + value.size() || seconds <= 0) {
        std::fprintf(stderr, "bench-e2e: bad --seconds %s\n", value.c_str());
        return 2;
      }
    } else if (argument == "--mode" && i + 1 < argc) {
      mode = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench-e2e [--seconds N] [--mode paced|fast|both]\n");
      return 2;
    }
  }
  if (mode != "paced" && mode != "fast" && mode != "both") {
    std::fprintf(stderr, "bench-e2e: --mode is paced, fast or both\n");
    return 2;
  }
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/veltrana-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path workDir = pattern;
  std::printf("nmea-sim -> pseudo-terminal -> nmea-read at %d baud (log on)\n", kLineBaud);
  bool ok = true;
  if (mode != "fast") ok = runOnce("paced", false, seconds, workDir) && ok;
  // runOnce stands before "&& ok" so that the fast run still takes place after a failed paced run,
  // while the failure is kept for the exit status.
  if (mode != "paced") ok = runOnce("fast", true, seconds, workDir) && ok;
  fs::remove_all(workDir);
  return ok ? 0 : 1;
}

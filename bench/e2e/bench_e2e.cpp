// bench-e2e [--seconds N] [--mode paced|fast|both]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kLineBaud = 115200;
// Time the reader gets after the simulator stops, to drain the pty.
constexpr int kDrainSeconds = 3;

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // standard output, or -1
  int err = -1;  // standard error, or -1
};

// Standard output and error of the child go to pipes when asked, else nowhere.
Spawned spawn(std::vector<std::string> argv, bool captureOut, bool captureErr) {
  Spawned child;
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (captureOut && ::pipe2(out, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (captureErr && ::pipe2(err, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (::posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {out[1], err[1]}) {
    if (fd >= 0) ::close(fd);
  }
  child.out = out[0];
  child.err = err[0];
  return child;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

std::optional<std::string> readFirstLine(int fd, int timeoutMs) {
  std::string line;
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  while (::poll(&p, 1, timeoutMs) > 0 && ::read(fd, &c, 1) == 1) {
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

// Exit status and CPU seconds (user + system) of a finished child.
std::pair<int, double> reap(pid_t pid) {
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, cpu};
}

unsigned long long statField(const std::string& stats, const std::string& name) {
  const std::size_t at = stats.find(name + "=");
  if (at == std::string::npos) return 0;
  return std::strtoull(stats.c_str() + at + name.size() + 1, nullptr, 10);
}

std::size_t countLogRecords(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::size_t records = 0;
  // UTF-16LE: each record ends in CR 00 LF 00.
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 2) {
    if (bytes.compare(i, 4, std::string("\r\0\n\0", 4)) == 0) ++records;
  }
  return records;
}

bool runOnce(const char* mode, bool fast, int seconds, const fs::path& workDir) {
  const fs::path log = workDir / (std::string(mode) + ".log");
  fs::remove(log);
  std::vector<std::string> simArgs = {
      NMEA_SIM_PATH, "--baud",    std::to_string(kLineBaud), "--rate",
      "0",           "--seconds", std::to_string(seconds)};
  if (fast) simArgs.push_back("--fast");
  Spawned sim = spawn(simArgs, true, true);
  const auto device = sim.pid > 0 ? readFirstLine(sim.out, 5000) : std::nullopt;
  if (!device) {
    std::fprintf(stderr, "bench-e2e: nmea-sim did not start\n");
    return false;
  }
  Spawned reader = spawn({NMEA_READ_PATH, *device, "--baud", std::to_string(kLineBaud), "--log",
                          log.string(), "--seconds", std::to_string(seconds + kDrainSeconds)},
                         false, false);
  const std::string simStats = readAll(sim.err);
  const auto [simExit, simCpu] = reap(sim.pid);
  const auto [readerExit, readerCpu] = reap(reader.pid);
  ::close(sim.out);
  ::close(sim.err);
  if (simExit != 0 || readerExit != 0) {
    std::fprintf(stderr, "bench-e2e: nmea-sim exited %d, nmea-read %d\n%s", simExit, readerExit,
                 simStats.c_str());
    return false;
  }
  const unsigned long long sent = statField(simStats, "valid");
  const unsigned long long dropped = statField(simStats, "dropped");
  const std::size_t logged = countLogRecords(log);
  const long long lost = static_cast<long long>(sent + dropped) - static_cast<long long>(logged);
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
  char pattern[] = "/tmp/veltrana-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path workDir = pattern;
  std::printf("nmea-sim -> pseudo-terminal -> nmea-read at %d baud (log on)\n", kLineBaud);
  bool ok = true;
  if (mode != "fast") ok = runOnce("paced", false, seconds, workDir) && ok;
  if (mode != "paced") ok = runOnce("fast", true, seconds, workDir) && ok;
  fs::remove_all(workDir);
  return ok ? 0 : 1;
}

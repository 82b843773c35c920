// bench-log-cost [--sentences N] [--keep]
// Instructions per sentence that the raw log adds to reception: runs nmea-read
// under callgrind twice on the same pseudo-terminal feed, without and with
// --log, counting only what runs inside the framer's takeRead (framing,
// checksum, parsing and, with --log, building and appending the record).
// Callgrind counts user-space instructions only, so the kernel's side of the
// system calls is not in the figures.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "receiver/checksum.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kEpochSentences = 4;

std::string sentence(const std::string& body) { return veltrana::withChecksum(body) + "\r\n"; }

// One second of a receiver at a moving position: GGA, RMC, GSA, GSV.
std::string epoch(int second) {
  char lat[16], lon[16];
  std::snprintf(lat, sizeof lat, "49%07.4f", 16.0 + second * 0.0007);
  std::snprintf(lon, sizeof lon, "123%07.4f", 11.0 + second * 0.0011);
  const std::string time = std::to_string(100000 + second);
  return sentence("GPGGA," + time + ".00," + lat + ",N," + lon + ",W,1,08,0.9,545.4,M,46.9,M,,") +
         sentence("GPRMC," + time + ".00,A," + lat + ",N," + lon + ",W,0.13,309.62,120598,,,A") +
         sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") +
         sentence("GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45");
}

// A pseudo-terminal in raw mode. The reader must be its only user (it leaves
// alone a port another program holds), so nothing is written before it reads.
struct Pty {
  int master = -1;
  std::string path;

  bool open() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    path = ::ptsname(master);
    const int slave = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    const bool raw = slave >= 0 && ::tcgetattr(slave, &settings) == 0 &&
                     (::cfmakeraw(&settings), ::tcsetattr(slave, TCSANOW, &settings) == 0);
    if (slave >= 0) ::close(slave);
    return raw;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
  }
};

// A child whose standard output comes back line by line.
struct Spawned {
  pid_t pid = -1;
  int out = -1;
  std::string pending;

  bool start(const std::vector<std::string>& argv) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    out = pipe[0];
    return pid > 0;
  }
  // The next line, or nothing when none came within the time or output ended.
  std::optional<std::string> line(std::chrono::milliseconds within) {
    for (;;) {
      if (const auto end = pending.find('\n'); end != std::string::npos) {
        std::string text = pending.substr(0, end);
        pending.erase(0, end + 1);
        return text;
      }
      pollfd ready{out, POLLIN, 0};
      char buffer[512];
      if (::poll(&ready, 1, static_cast<int>(within.count())) <= 0) return std::nullopt;
      const ssize_t got = ::read(out, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ~Spawned() {
    if (out >= 0) ::close(out);
  }
};

std::optional<unsigned long long> callgrindTotal(const fs::path& out) {
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    for (const char* key : {"totals: ", "summary: "}) {
      if (line.rfind(key, 0) == 0)
        return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
    }
  }
  return std::nullopt;
}

std::size_t countRecords(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::size_t records = 0;
  for (std::size_t i = 2; i + 3 < bytes.size(); i += 2) {
    if (bytes.compare(i, 4, std::string("\r\0\n\0", 4)) == 0) ++records;
  }
  return records;
}

// Instructions inside takeRead for the whole feed, or nothing when the run failed.
std::optional<unsigned long long> measure(const std::string& feed, int sentences,
                                          const fs::path& work, bool log) {
  Pty pty;
  if (!pty.open()) {
    std::fprintf(stderr, "bench-log-cost: no pseudo-terminal\n");
    return std::nullopt;
  }
  const fs::path out = work / (log ? "with-log.callgrind" : "without-log.callgrind");
  const fs::path logFile = work / "run.txt";
  std::vector<std::string> argv = {"valgrind",
                                   "--tool=callgrind",
                                   "--collect-atstart=no",
                                   "--toggle-collect=*SentenceFramer::takeRead*",
                                   "--callgrind-out-file=" + out.string(),
                                   "--log-file=" + (work / "valgrind.txt").string(),
                                   NMEA_READ_PATH,
                                   pty.path,
                                   "--baud",
                                   "115200",
                                   "--seconds",
                                   "300"};
  if (log) argv.insert(argv.end(), {"--log", logFile.string()});
  Spawned reader;
  // The first status line: the port is open and read.
  if (!reader.start(argv) || !reader.line(60s)) {
    std::fprintf(stderr, "bench-log-cost: nmea-read under valgrind did not start\n");
    return std::nullopt;
  }
  // Paced like a receiver, a little faster than the reader's passes, so the
  // reader meets both full and partial reads.
  for (std::size_t at = 0; at < feed.size(); at += 64) {
    const std::size_t length = std::min<std::size_t>(64, feed.size() - at);
    if (::write(pty.master, feed.data() + at, length) != static_cast<ssize_t>(length)) break;
    std::this_thread::sleep_for(2ms);
  }
  // The feed is read when the status (the position) stops changing.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  std::string last;
  for (auto steady = std::chrono::steady_clock::now();
       std::chrono::steady_clock::now() - steady < 2s &&
       std::chrono::steady_clock::now() < deadline;) {
    const auto status = reader.line(1s);
    if (status && *status != last) {
      last = *status;
      steady = std::chrono::steady_clock::now();
    }
  }
  while (log && countRecords(logFile) < static_cast<std::size_t>(sentences) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  ::kill(reader.pid, SIGTERM);
  while (reader.line(1s)) {
  }
  int status = 0;
  ::waitpid(reader.pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench-log-cost: nmea-read under valgrind failed (see %s)\n",
                 (work / "valgrind.txt").c_str());
    return std::nullopt;
  }
  if (log && countRecords(logFile) != static_cast<std::size_t>(sentences)) {
    std::fprintf(stderr, "bench-log-cost: %zu of %d sentences logged\n", countRecords(logFile),
                 sentences);
    return std::nullopt;
  }
  return callgrindTotal(out);
}

}  // namespace

int main(int argc, char** argv) {
  int epochs = 500;
  bool keep = false;  // the callgrind files, for callgrind_annotate
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sentences") == 0 && i + 1 < argc) {
      epochs = std::max(1, std::atoi(argv[++i]) / kEpochSentences);
    } else if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: bench-log-cost [--sentences N] [--keep]\n");
      return 2;
    }
  }
  std::string feed;
  for (int second = 0; second < epochs; ++second) feed += epoch(second);
  const int sentences = epochs * kEpochSentences;

  char pattern[] = "/tmp/veltrana-log-cost-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;
  const auto without = measure(feed, sentences, work, false);
  const auto with = without ? measure(feed, sentences, work, true) : std::nullopt;
  if (!with) {
    std::fprintf(stderr, "bench-log-cost: work files kept in %s\n", work.c_str());
    return 1;
  }
  const double perWithout = static_cast<double>(*without) / sentences;
  const double perWith = static_cast<double>(*with) / sentences;
  std::printf(
      "nmea-read on a pseudo-terminal, %d sentences, callgrind, user space only "
      "(libc's system-call wrappers counted)\n",
      sentences);
  std::printf("reception without --log  %8.0f instructions/sentence\n", perWithout);
  std::printf("reception with --log     %8.0f instructions/sentence\n", perWith);
  std::printf("log path                 %8.0f instructions/sentence\n", perWith - perWithout);
  if (keep) {
    std::printf("callgrind files in %s\n", work.c_str());
  } else {
    fs::remove_all(work);
  }
  return 0;
}

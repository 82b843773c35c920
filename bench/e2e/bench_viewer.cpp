// bench-viewer [--seconds N] [--feeds BAUD,...] [--viewer PATH] [--reader PATH]
//              [--no-window] [--gpsd-read-only]
//
// CPU seconds of a running viewer beside nmea-read and gpsd. Every contender
// reads its own nmea-sim pseudo-terminal replaying the same track back to back
// at the same baud rate (a full line), all at the same time, for the same
// wall-clock time:
//   gpsd on the device as users run it (speed fixed; --gpsd-read-only adds -b),
//   with one `gpspipe -r` client;
//   nmea-read --log;
//   veltrana --headless --connect (connection search included);
//   veltrana --connect in a window under Xvfb (when Xvfb is installed).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"

namespace {

using veltrana::testing::Child;
using veltrana::testing::ChildOptions;
using veltrana::testing::findProgram;
using veltrana::testing::freeLoopbackPort;
using veltrana::testing::Sink;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The simulators outlive the contenders so no one sees the line go quiet.
constexpr int kSimulatorExtraSeconds = 15;

// The first six fields have usable defaults that the command line may replace. The last three are
// filled in by main from the installed programs, not by parseOptions.
struct Options {
  int seconds = 60;
  std::vector<int> feeds{4800, 115200};
  std::string viewer = VELTRANA_PATH;
  std::string reader = NMEA_READ_PATH;
  bool window = true;
  bool gpsdReadOnly = false;
  std::string gpsd, gpspipe, xvfb;
};

// One program under test with the simulator that feeds it alone. The fields fill in over a run:
// simulator and device first, then program and perhaps client, and the CPU times, exit status and
// statistics once the processes are stopped. Any text in check marks the run as failed.
struct Contender {
  std::string name;
  std::unique_ptr<Child> simulator;
  std::string device;
  std::unique_ptr<Child> program;
  std::unique_ptr<Child> client;  // gpspipe, for gpsd
  double cpu = 0.0;
  double clientCpu = 0.0;
  int exitStatus = 0;
  std::string simulatorStats;
  std::string check;  // empty when the run looked right
};

// Tries to connect to the loopback port every 50 ms until something accepts or the time is up. The
// probing connection is closed at once; it only shows that the listener is ready for a real
// client.
bool waitForListener(std::uint16_t port, std::chrono::seconds within) {
  const auto deadline = Clock::now() + within;
  while (Clock::now() < deadline) {
    // Each try takes a new socket, because the state of a socket after a failed connect is
    // unspecified and it cannot be reused portably.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Starts the feed for one contender and stores its device path. False means the simulator did not
// start or printed no line within 5 s; the contender then has no device to read.
bool startSimulator(Contender& contender, int baud, int seconds) {
  contender.simulator = std::make_unique<Child>(
      std::vector<std::string>{NMEA_SIM_PATH, "--baud", std::to_string(baud), "--rate", "0",
                               "--seconds", std::to_string(seconds + kSimulatorExtraSeconds)},
      ChildOptions{.out = Sink::Pipe, .err = Sink::Pipe});
  const auto device = contender.simulator->started()
                          ? contender.simulator->readLine(std::chrono::seconds(5))
                          : std::nullopt;
  if (!device) return false;
  contender.device = *device;
  return true;
}

// Returns the last line that is not empty, so a trailing blank line does not hide the final
// status. A missing or empty file gives an empty string.
std::string lastLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

// The server must keep running as long as a window is open on its display, so runFeed stops it
// only after the contenders have ended.
struct Xvfb {
  std::unique_ptr<Child> server;
  std::string display;
};

// With -displayfd 1 the server picks a free display number itself and writes it to standard output
// once it is ready. Reading that line therefore gives the name and also waits for the start: "99"
// becomes ":99". No line within 10 s gives nullopt.
std::optional<Xvfb> startXvfb(const std::string& program, const fs::path& workDir) {
  Xvfb x;
  x.server = std::make_unique<Child>(
      std::vector<std::string>{program, "-displayfd", "1", "-screen", "0", "640x480x24",
                               "-nolisten", "tcp"},
      ChildOptions{.out = Sink::Pipe, .err = Sink::File, .errFile = workDir / "xvfb.err"});
  const auto number =
      x.server->started() ? x.server->readLine(std::chrono::seconds(10)) : std::nullopt;
  if (!number) return std::nullopt;
  x.display = ":" + *number;
  return x;
}

std::string simulatorValid(const std::string& stats) {
  const auto at = stats.find("valid=");
  if (at == std::string::npos) return "?";
  // Takes the text between "valid=" (6 characters) and the next space: in "valid=1234 dropped=5"
  // the space is at 10, and 10 - 0 - 6 gives the 4 characters "1234". Without a later space the
  // length becomes very large and substr stops at the end of the text.
  return stats.substr(at + 6, stats.find(' ', at) - at - 6);
}

std::string simulatorDropped(const std::string& stats) {
  const auto at = stats.find("dropped=");
  if (at == std::string::npos) return "?";
  return stats.substr(at + 8, stats.find(' ', at) - at - 8);
}

// Prints one contender's CPU time and its ratio to gpsd's. A gpsdCpu of 0 means there is no usable
// reference and leaves the ratio out, which also avoids a division by zero.
void printRow(const Contender& contender, double gpsdCpu) {
  std::printf("  %-40s %7.3f s", contender.name.c_str(), contender.cpu);
  if (gpsdCpu > 0.0) std::printf("  %5.2fx gpsd", contender.cpu / gpsdCpu);
  std::printf("  (feed: %s sent, %s dropped)", simulatorValid(contender.simulatorStats).c_str(),
              simulatorDropped(contender.simulatorStats).c_str());
  if (contender.client) std::printf("  gpspipe %.3f s", contender.clientCpu);
  if (!contender.check.empty()) std::printf("  !! %s", contender.check.c_str());
  std::printf("\n");
}

// Runs all contenders at one baud rate: the feeds start first, then the programs; after the set
// time everything is stopped, the statistics are collected and the table is printed. Returns true
// only when every contender's check stayed empty. A simulator that fails ends the run before any
// contender starts.
bool runFeed(const Options& options, int baud, const fs::path& workDir) {
  const std::string baudText = std::to_string(baud);
  const std::string seconds = std::to_string(options.seconds);
  std::optional<Xvfb> xvfb;
  if (options.window) {
    xvfb = startXvfb(options.xvfb, workDir);
    // Without a display the run goes on with three contenders, and this alone does not make it
    // fail.
    if (!xvfb) std::fprintf(stderr, "bench-viewer: Xvfb did not start; no window run\n");
  }
  const auto port = freeLoopbackPort();

  // The positions are fixed and used by index below: 0 is gpsd, 1 nmea-read, 2 the headless viewer
  // and 3 the window, which exists only when xvfb is set.
  std::vector<Contender> contenders(xvfb ? 4 : 3);
  contenders[0].name =
      options.gpsdReadOnly ? "gpsd -b (one gpspipe -r client)" : "gpsd (one gpspipe -r client)";
  contenders[1].name = "nmea-read --log";
  contenders[2].name = "veltrana --headless --connect";
  if (xvfb) contenders[3].name = "veltrana --connect (window, Xvfb)";
  // Every feed is up before the first program starts, so waiting for a slow simulator does not
  // shorten any contender's time.
  for (Contender& contender : contenders) {
    if (!startSimulator(contender, baud, options.seconds)) {
      std::fprintf(stderr, "bench-viewer: nmea-sim did not start\n");
      return false;
    }
  }
  const fs::path headlessOut = workDir / "headless.out";
  // Taken before the first launch; the time spent starting programs and waiting for gpsd counts
  // towards the run.
  const auto start = Clock::now();
  // -N keeps gpsd in the foreground. As a daemon it would leave the child process at once, and
  // neither the CPU time nor the signal below would reach the real server. -n makes it read the
  // device without waiting for a client, and -s fixes the speed so it does not hunt for one.
  std::vector<std::string> gpsdArgs{options.gpsd,        "-N", "-n", "-s", baudText, "-S",
                                    std::to_string(port)};
  if (options.gpsdReadOnly) gpsdArgs.push_back("-b");
  gpsdArgs.push_back(contenders[0].device);
  // Standard output goes nowhere unless named; errors to a file each.
  const auto errorsTo = [&](const char* name) {
    return ChildOptions{.out = Sink::Discard, .err = Sink::File, .errFile = workDir / name};
  };
  contenders[0].program = std::make_unique<Child>(gpsdArgs, errorsTo("gpsd.err"));
  contenders[1].program = std::make_unique<Child>(
      std::vector<std::string>{options.reader, contenders[1].device, "--baud", baudText, "--log",
                               (workDir / "read.log").string(), "--seconds", seconds},
      ChildOptions{.out = Sink::Discard});
  ChildOptions headless = errorsTo("headless.err");
  // The headless viewer's standard output is kept in a file, unlike the others', because its last
  // line is checked after the run.
  headless.out = Sink::File;
  headless.outFile = headlessOut;
  // The device argument ties the port name COM7: to this contender's own pseudo-terminal. The
  // viewer ends by itself after the given seconds.
  contenders[2].program = std::make_unique<Child>(
      std::vector<std::string>{options.viewer, "--headless", "--connect", "--device",
                               "COM7:=" + contenders[2].device, "--seconds", seconds},
      headless);
  if (xvfb) {
    ChildOptions window = errorsTo("window.err");
    // DISPLAY points the window at the private server. SDL_VIDEODRIVER is given no value, since an
    // inherited one such as "dummy" would make SDL draw somewhere other than on that display.
    window.env = {{"DISPLAY", xvfb->display}, {"SDL_VIDEODRIVER", std::nullopt}};
    contenders[3].program = std::make_unique<Child>(
        std::vector<std::string>{options.viewer, "--connect", "--device",
                                 "COM7:=" + contenders[3].device, "--seconds", seconds},
        window);
  }
  // gpspipe connects as soon as it starts, so it must not be launched before gpsd listens. If gpsd
  // never does, only its own check is set; the other contenders finish their run and are still
  // printed.
  if (port != 0 && contenders[0].program->started() &&
      waitForListener(port, std::chrono::seconds(5))) {
    contenders[0].client = std::make_unique<Child>(
        std::vector<std::string>{options.gpspipe, "-r", "127.0.0.1:" + std::to_string(port)},
        ChildOptions{.out = Sink::Discard});
  } else {
    contenders[0].check = "gpsd did not listen";
  }

  // Sleeps until a fixed moment, not for a fixed length: if gpsd took 2 s to listen in a 60 s run,
  // about 58 s remain here.
  std::this_thread::sleep_until(start + std::chrono::seconds(options.seconds));
  // gpsd has no time limit of its own, unlike the other programs, and is told to stop before the
  // loop waits for it.
  contenders[0].program->signal(SIGTERM);
  for (Contender& contender : contenders) {
    contender.exitStatus = contender.program->waitForEnd();
    contender.cpu = contender.program->cpuSeconds();
    // The client is stopped after gpsd, and its CPU time is kept apart so that it does not count
    // as gpsd's.
    if (contender.client) {
      contender.client->signal(SIGTERM);
      contender.client->waitForEnd();
      contender.clientCpu = contender.client->cpuSeconds();
    }
    // The simulator still has up to 15 s to run, so it is told to stop. Its statistics arrive on
    // the error pipe, which is read before the wait because a full pipe would keep it from ending.
    contender.simulator->signal(SIGTERM);
    contender.simulatorStats = contender.simulator->readErrors();
    contender.simulator->waitForEnd();
    // A reason found earlier, such as gpsd not listening, is kept, because it says more than the
    // exit status that follows from it.
    if (contender.exitStatus != 0 && contender.check.empty()) {
      contender.check = "exit status " + std::to_string(contender.exitStatus);
    }
  }
  if (xvfb) {
    xvfb->server->signal(SIGTERM);
    xvfb->server->waitForEnd();
  }
  const std::string last = lastLine(headlessOut);
  // A viewer that was not receiving does less work, and its low CPU time would not be comparable.
  // The last status line must therefore show link=1.
  if (last.find("link=1") == std::string::npos && contenders[2].check.empty()) {
    contenders[2].check = "not receiving at the end: " + last;
  }

  // Ten bits on the line carry one byte, so 4800 baud is shown as 480 B/s.
  std::printf("feed %d B/s (%d baud), %d s, CPU seconds (user + system):\n", baud / 10, baud,
              options.seconds);
  // When gpsd's own run failed, 0 tells printRow to leave out the ratios rather than compare with
  // a bad figure.
  const double gpsdCpu = contenders[0].check.empty() ? contenders[0].cpu : 0.0;
  for (const Contender& contender : contenders) printRow(contender, gpsdCpu);
  std::fflush(stdout);
  bool ok = true;
  for (const Contender& contender : contenders) ok = ok && contender.check.empty();
  return ok;
}

// Accepts only a whole positive number: "", "0", "-5" and "48x" all fail. For "48x" the value has
// already been set to 48, so callers must drop it on false; parseOptions gives up altogether.
bool parseInt(const std::string& text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0;
}

// An unknown argument, a bad number or an option without its value gives nullopt, which main
// answers with the usage text.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--seconds" && hasValue) {
      if (!parseInt(argv[++i], options.seconds)) return std::nullopt;
    } else if (argument == "--feeds" && hasValue) {
      // The list given replaces the default feeds instead of adding to them. "4800,9600" gives two
      // runs and an empty item between commas is an error, while an empty argument leaves no
      // feeds, which main refuses.
      options.feeds.clear();
      std::istringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) {
        int baud = 0;
        if (!parseInt(item, baud)) return std::nullopt;
        options.feeds.push_back(baud);
      }
    } else if (argument == "--viewer" && hasValue) {
      options.viewer = argv[++i];
    } else if (argument == "--reader" && hasValue) {
      options.reader = argv[++i];
    } else if (argument == "--gpsd-read-only") {
      options.gpsdReadOnly = true;
    } else if (argument == "--no-window") {
      options.window = false;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options || options->feeds.empty()) {
    std::fprintf(stderr,
                 "usage: bench-viewer [--seconds N] [--feeds BAUD,...] [--viewer PATH] "
                 "[--reader PATH] [--no-window] [--gpsd-read-only]\n");
    return 2;
  }
  Options chosen = *options;
  chosen.gpsd = findProgram("gpsd");
  chosen.gpspipe = findProgram("gpspipe");
  chosen.xvfb = findProgram("Xvfb");
  // gpsd and gpspipe are required because gpsd is the reference for every ratio; Xvfb is optional,
  // and without it the window run is dropped.
  if (chosen.gpsd.empty() || chosen.gpspipe.empty()) {
    std::fprintf(stderr, "bench-viewer: needs gpsd and gpspipe (Debian gpsd, gpsd-clients)\n");
    return 1;
  }
  chosen.window = chosen.window && !chosen.xvfb.empty();
  char pattern[] = "/tmp/veltrana-bench-viewer-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path workDir = pattern;
  bool ok = true;
  // runFeed stands before "&& ok" so that the remaining feeds still run after one has failed.
  for (int baud : chosen.feeds) ok = runFeed(chosen, baud, workDir) && ok;
  // After a failure the folder stays, since it holds the error output of gpsd, the viewers and
  // Xvfb that can explain it.
  if (ok)
    fs::remove_all(workDir);
  else
    std::fprintf(stderr, "bench-viewer: kept %s\n", workDir.c_str());
  return ok ? 0 : 1;
}

#pragma once
// Runs a program as a child process for tests and benchmarks: its output on
// pipes or in files, reads that never let a caller hang on it, its end with
// the CPU time it took, and a child still running at the end is killed.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltrana::testing {

// Where one of a child's output streams goes.
enum class Sink {
  Pipe,     // to the caller: readLine() reads standard output, readErrors() error
  Inherit,  // where the caller's goes
  Discard,  // to /dev/null
  File,     // to the file named beside it
  Output,   // standard error only: wherever standard output goes
};

struct ChildOptions {
  Sink out = Sink::Pipe;
  Sink err = Sink::Inherit;
  std::filesystem::path outFile{};
  std::filesystem::path errFile{};
  // Changes to the caller's environment; nullopt removes a variable.
  std::map<std::string, std::optional<std::string>> env{};
};

class Child {
 public:
  enum class Output { StdoutOnly, WithStderr };

  // argv[0] is a path, or a name looked up in PATH.
  explicit Child(std::vector<std::string> argv, Output output = Output::StdoutOnly);
  Child(std::vector<std::string> argv, const ChildOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int number);

  // The next whole line of output, or nothing when none came in time.
  std::optional<std::string> readLine(std::chrono::milliseconds within);
  // Every remaining line, up to the end of output.
  std::vector<std::string> readAllLines(std::chrono::milliseconds within);
  // Standard error (Sink::Pipe) up to its end: blocks until the child closes it.
  std::string readErrors();

  // The exit status (128 + the signal's number after a signal), or nothing
  // when the child was still running at the end.
  std::optional<int> wait(std::chrono::milliseconds within);
  // Waits as long as it takes.
  int waitForEnd();
  // User and system time of a child that has ended.
  double cpuSeconds() const { return cpuSeconds_; }
  // The most memory it held at once (resident set), of a child that has ended.
  long peakKilobytes() const { return peakKilobytes_; }

 private:
  bool readMore(int timeoutMs);
  bool reap(bool block);

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;
  std::optional<int> exitCode_;
  double cpuSeconds_ = 0.0;
  long peakKilobytes_ = 0;
};

// Where an installed program is: PATH first, then the system folders an
// ordinary user's PATH may leave out (gpsd lives in sbin). Empty when absent.
std::string findProgram(const std::string& name);

// A loopback TCP port nobody listens on right now, for a server to start on.
std::uint16_t freeLoopbackPort();

// A process of its own that keeps a file open until it is ended, as another
// program holding a serial device does.
class HolderProcess {
 public:
  explicit HolderProcess(const std::string& path);
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;

  bool opened() const { return opened_; }
  pid_t pid() const { return child_.pid(); }
  void end();

  // The number of a process that has ended.
  static pid_t deadPid();

 private:
  Child child_;
  bool opened_ = false;
};

}  // namespace veltrana::testing

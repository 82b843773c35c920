/*
 * Starts a program with posix_spawn, cuts what it writes into lines and collects its exit status.
 * The constructor hands the child the write end of a pipe, readLine and readAllLines take whole
 * lines from the read end through a shared buffer, and wait polls for the end. Reading and waiting
 * each take a time limit, and the destructor kills and reaps a child whose status was not
 * collected.
 */
#pragma once
// Runs one of our programs as a child with its standard output on a pipe, and
// never lets a test hang on it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace veltrana::testing {

class Child {
 public:
  enum class Output { StdoutOnly, WithStderr };

  explicit Child(std::vector<std::string> argv, Output output = Output::StdoutOnly) {
    int out[2];
    // O_CLOEXEC keeps both ends out of other children. The copies that dup2 makes on descriptors 1
    // and 2 do stay open in this one.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (output == Output::WithStderr) {
      posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now, or read would never report the end of output.
    out_ = out[0];
  }
  ~Child() {
    // A status in exitCode_ means the PID was already reaped and may belong to another process, so
    // it gets no signal.
    if (pid_ > 0 && !exitCode_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int number) { ::kill(pid_, number); }

  // The next whole line of output, or nothing when none came in time.
  std::optional<std::string> readLine(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      // Buffered lines go out before the clock is looked at, so they are returned even when no
      // time is left.
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readMore(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

  // Every remaining line, up to the end of output.
  std::vector<std::string> readAllLines(std::chrono::milliseconds within) {
    std::vector<std::string> lines;
    while (auto line = readLine(within)) lines.push_back(*line);
    return lines;
  }

  // The exit status, or nothing when the child was still running at the end.
  std::optional<int> wait(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!exitCode_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // A child ended by a signal reports as a shell would: SIGKILL, number 9, gives 137.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() >= deadline) {
        return std::nullopt;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return exitCode_;
  }

 private:
  bool readMore(int timeoutMs) {
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    // Zero bytes is the end of output. readLine answers that with nothing, just as it does a
    // timeout.
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::optional<int> exitCode_;
};

}  // namespace veltrana::testing

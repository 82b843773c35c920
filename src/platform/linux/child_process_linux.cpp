/*
 * Runs a helper program with its standard output on a pipe and hands the caller the first line it
 * prints. startChildProcess forks and wraps the process and the read end of the pipe in one
 * object. firstLine collects bytes until a newline or the time limit, then leaves the pipe to a
 * background thread that throws the rest away. stop, also run by the destructor, ends and reaps
 * the process before it joins that thread and closes the descriptors.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/child_process.h"

namespace veltrana::platform {
namespace {

void closeOnce(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

class LinuxChildProcess final : public ChildProcess {
 public:
  LinuxChildProcess(pid_t pid, int output) : pid_(pid), output_(output) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  }
  ~LinuxChildProcess() override { stop(); }
  LinuxChildProcess(const LinuxChildProcess&) = delete;
  LinuxChildProcess& operator=(const LinuxChildProcess&) = delete;

  std::optional<std::string> firstLine(std::chrono::milliseconds limit) override;
  void stop() override;

 private:
  void drainInBackground();

  pid_t pid_;
  int output_;
  int wake_[2];  // ends the drain even while a descendant keeps the output open
  std::string pending_;
  std::thread drain_;
};

std::optional<std::string> LinuxChildProcess::firstLine(std::chrono::milliseconds limit) {
  if (output_ < 0 || drain_.joinable()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      // With "ok 5\r\nmore" pending, end is 5, the copy is "ok 5\r" and the caller gets "ok 5".
      std::string line = pending_.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      drainInBackground();
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{output_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char buffer[512];
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    // End of output lands here too, as when the exec failed and the child exited with 127.
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

void LinuxChildProcess::drainInBackground() {
  // The thread works on copies of the descriptor numbers, so stop() must join it before closing
  // them. Without a reader a talkative helper would block on a full pipe.
  drain_ = std::thread([fd = output_, wake = wake_[0]] {
    char buffer[512];
    while (true) {
      // revents starts at 0, so with no wake pipe the second slot, which poll is then not shown,
      // reads as quiet.
      pollfd ready[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(ready, wake < 0 ? 1 : 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents != 0) return;
      if (ready[0].revents != 0 && ::read(fd, buffer, sizeof buffer) <= 0) return;
    }
  });
}

void LinuxChildProcess::stop() {
  // Skipped once reaped: kill with a pid of -1 would signal every process we may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // A program that ignores the request gets a second of grace, then SIGKILL.
    for (int tries = 0; tries < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (tries == 99) ::kill(pid_, SIGKILL);
    }
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (drain_.joinable()) {
    if (wake_[1] >= 0) {
      const char stop = 1;
      while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
      }
    }
    drain_.join();
  }
  closeOnce(output_);
  closeOnce(wake_[0]);
  closeOnce(wake_[1]);
}

}  // namespace

std::unique_ptr<ChildProcess> startChildProcess(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                std::string& error) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // Built before the fork, since allocating memory is not async-signal-safe. The pointers lead
  // into words, which must not change after this.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Read before the fork so the child can tell whether we died before its prctl took effect; it
  // would then have a new parent and no signal coming.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The helper must not outlive
    // us, even when we are killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    // Signals the viewer blocks to watch them itself are the helper's own.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Saved now, since the close below may change errno.
  const int failed = pid < 0 ? errno : 0;
  ::close(pipeEnds[1]);
  if (failed != 0) {
    ::close(pipeEnds[0]);
    error = program.string() + ": " + std::strerror(failed);
    return nullptr;
  }
  return std::make_unique<LinuxChildProcess>(pid, pipeEnds[0]);
}

}  // namespace veltrana::platform

/*
 * Starts a program with posix_spawnp, reads its output through pipes and collects its end. The
 * constructor wires the streams and the environment, readMore fills one buffer that readLine cuts
 * into lines, and reap records the exit status and resource use. Once reap has succeeded the
 * process number no longer belongs to the child, so signal, wait and the destructor look at
 * exitCode_ first. The functions at the end build on this or stand alone to find programs, ports
 * and process numbers for tests.
 */
#include "child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <thread>

extern char** environ;

namespace veltrana::testing {
namespace {

// Changed names are dropped from the inherited list first and added back only with a value, so a
// changed name appears at most once: with A=0 inherited and A set to 1, only A=1 is passed on.
std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!changes.contains(text.substr(0, text.find('=')))) result.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

// The pointers lead into the strings themselves, so texts must stay alive and unchanged until the
// spawn returns. The null entry ends the array.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Points fd of the child at its sink; a pipe's read end is returned in pipeEnd
// and its write end in childEnd, for the caller to close after the spawn.
void direct(posix_spawn_file_actions_t& actions, int fd, Sink sink,
            const std::filesystem::path& file, int& pipeEnd, int& childEnd) {
  switch (sink) {
    case Sink::Pipe: {
      int ends[2];
      // Close-on-exec keeps the original ends out of spawned programs; the copy made by dup2 lacks
      // the flag and stays open. A stray write end in another process would hold back the reader's
      // end of file.
      if (::pipe2(ends, O_CLOEXEC) != 0) return;
      pipeEnd = ends[0];
      childEnd = ends[1];
      posix_spawn_file_actions_adddup2(&actions, childEnd, fd);
      return;
    }
    case Sink::Discard:
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
      return;
    case Sink::File:
      posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
      return;
    case Sink::Output:
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, fd);
      return;
    case Sink::Inherit:
      return;
  }
}

double secondsOf(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

Child::Child(std::vector<std::string> argv, Output output)
    : Child(std::move(argv),
            ChildOptions{.err = output == Output::WithStderr ? Sink::Output : Sink::Inherit}) {}

Child::Child(std::vector<std::string> argv, const ChildOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int outEnd = -1;
  int errEnd = -1;
  direct(actions, STDOUT_FILENO, options.out, options.outFile, out_, outEnd);
  // Actions run in the order added. Standard output must come first, because Sink::Output copies
  // whatever descriptor 1 is by then.
  direct(actions, STDERR_FILENO, options.err, options.errFile, err_, errEnd);
  std::vector<std::string> environment = environmentWith(options.env);
  const std::vector<char*> args = pointersTo(argv);
  const std::vector<char*> envp = pointersTo(environment);
  // On failure posix_spawnp returns an error number and leaves the pid unspecified, so it is set
  // back to -1, which started() tests.
  if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // If the caller kept its own copies of the write ends, it would never see the end of the child's
  // output.
  for (int end : {outEnd, errEnd}) {
    if (end >= 0) ::close(end);
  }
}

Child::~Child() {
  if (pid_ > 0 && !exitCode_) {
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this wait ends, and it leaves no zombie behind.
    reap(true);
  }
  for (int fd : {out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Child::signal(int number) {
  if (pid_ > 0 && !exitCode_) ::kill(pid_, number);
}

// One deadline covers all the reads for a line. A line already buffered is returned even with no
// time left; a last piece without a newline is not returned.
std::optional<std::string> Child::readLine(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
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

// The limit starts anew for each line, so a pause longer than it also ends the list.
std::vector<std::string> Child::readAllLines(std::chrono::milliseconds within) {
  std::vector<std::string> lines;
  while (auto line = readLine(within)) lines.push_back(*line);
  return lines;
}

std::string Child::readErrors() {
  std::string text;
  char buffer[4096];
  for (ssize_t got; err_ >= 0 && (got = ::read(err_, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

bool Child::readMore(int timeoutMs) {
  if (out_ < 0) return false;
  pollfd fd{out_, POLLIN, 0};
  // A closed pipe also wakes poll; read then gives 0, so the end looks like a timeout to the
  // caller.
  if (::poll(&fd, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  const ssize_t got = ::read(out_, buffer, sizeof buffer);
  if (got <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

bool Child::reap(bool block) {
  int status = 0;
  rusage usage{};
  if (::wait4(pid_, &status, block ? 0 : WNOHANG, &usage) != pid_) return false;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  cpuSeconds_ = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
  peakKilobytes_ = usage.ru_maxrss;
  return true;
}

std::optional<int> Child::wait(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  // Reaping comes before the deadline check, so an ended child is found even with a limit of zero.
  while (pid_ > 0 && !exitCode_ && !reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exitCode_;
}

int Child::waitForEnd() {
  if (pid_ > 0 && !exitCode_) reap(true);
  return exitCode_.value_or(-1);
}

std::string findProgram(const std::string& name) {
  std::vector<std::filesystem::path> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    // A PATH of /a:/b gives /a, then /b, then the fixed folders below; the first executable match
    // wins.
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      folders.emplace_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin"}) folders.emplace_back(folder);
  for (const auto& folder : folders) {
    const auto candidate = folder / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::uint16_t freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  std::uint16_t port = 0;
  // The port is left at zero, so the kernel picks a free one and getsockname tells which. Zero is
  // returned when a step fails.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// The shell opens the file (and says so) and becomes a sleep that keeps it:
// the holder's process id is the child's.
HolderProcess::HolderProcess(const std::string& path)
    : child_({"/bin/sh", "-c", "exec 3<>\"$0\" && echo opened && exec sleep 1000000", path},
             ChildOptions{.err = Sink::Discard}) {
  // Waiting for the line means the file is already held when the constructor returns; if the shell
  // cannot open it, no line comes.
  opened_ = child_.readLine(std::chrono::seconds(10)) == "opened";
}

void HolderProcess::end() {
  child_.signal(SIGKILL);
  child_.waitForEnd();
}

pid_t HolderProcess::deadPid() {
  Child done({"/bin/true"}, ChildOptions{.out = Sink::Discard});
  // Reaping releases the number; until then it would still belong to a zombie.
  done.waitForEnd();
  return done.pid();
}

}  // namespace veltrana::testing

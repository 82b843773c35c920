#pragma once
// Child processes for the end-to-end benchmarks: start with chosen output,
// read what they print, and reap them with their CPU time.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace veltrana::bench {

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // standard output, or -1
  int err = -1;  // standard error, or -1
};

struct SpawnOptions {
  bool captureOut = false;
  bool captureErr = false;
  std::string outFile;                                    // when not captured; else /dev/null
  std::string errFile;                                    // when not captured; else the caller's
  std::map<std::string, std::optional<std::string>> env;  // nullopt removes the variable

  SpawnOptions& capture(bool out, bool err) {
    captureOut = out;
    captureErr = err;
    return *this;
  }
  SpawnOptions& outputTo(const std::filesystem::path& file) {
    outFile = file.string();
    return *this;
  }
  SpawnOptions& errorsTo(const std::filesystem::path& file) {
    errFile = file.string();
    return *this;
  }
  SpawnOptions& setEnv(const std::string& name, std::optional<std::string> value) {
    env[name] = std::move(value);
    return *this;
  }
};

inline std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (changes.count(text.substr(0, text.find('='))) == 0) result.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

// Standard output and error go to pipes when asked, otherwise to the files
// named; output to nowhere and error to the caller's when none is named.
inline Spawned spawn(std::vector<std::string> argv, const SpawnOptions& options = {}) {
  Spawned child;
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.captureOut && ::pipe2(out, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else {
    const std::string target = options.outFile.empty() ? "/dev/null" : options.outFile;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (options.captureErr && ::pipe2(err, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  } else if (!options.errFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envText = environmentWith(options.env);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (::posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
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

inline std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

inline std::optional<std::string> readFirstLine(int fd, int timeoutMs) {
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
inline std::pair<int, double> reap(pid_t pid) {
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, cpu};
}

}  // namespace veltrana::bench

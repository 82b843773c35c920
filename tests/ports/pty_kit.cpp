/*
 * Makes pseudo-terminals for end-to-end runs and gives the test the path of each. The silent and
 * noisy ones hold the master side in this process, the noisy one with a thread writing to it,
 * while the simulated receiver is a child process that prints its path as its first line. A failed
 * set-up leaves the path empty, so a test has to check it before use.
 */
#include "pty_kit.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace veltrana::testing {

SilentPty::SilentPty() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
  if (const char* name = ::ptsname(master_)) path_ = name;
}

SilentPty::~SilentPty() {
  if (master_ >= 0) ::close(master_);
}

NoisyPty::NoisyPty() {
  if (master_ < 0) return;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  writer_ = std::jthread([fd = master_](std::stop_token stop) {
    std::uint32_t state = 2024;
    std::vector<std::uint8_t> burst(48);
    while (!stop.stop_requested()) {
      for (auto& byte : burst) {
        do {
          state = state * 1103515245u + 12345u;
          byte = static_cast<std::uint8_t>(state >> 16);
        } while (byte == 0 || byte == '$');
      }
      // A full buffer or a closed far side only drops the burst.
      [[maybe_unused]] auto written = ::write(fd, burst.data(), burst.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

NoisyPty::~NoisyPty() {
  // The writer must end before the base destructor closes master_, or it would write to a closed
  // descriptor whose number may by then belong to another file.
  writer_.request_stop();
  if (writer_.joinable()) writer_.join();
}

SimulatedReceiver::SimulatedReceiver(const std::string& program, std::uint32_t baud,
                                     const std::string& track,
                                     const std::vector<std::string>& extraArguments) {
  std::vector<std::string> arguments{program, "--baud", std::to_string(baud), "--rate", "0"};
  if (!track.empty()) arguments.push_back(track);
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its copy of the write end, so a child that ends without printing gives
  // end of file here instead of a read that waits forever.
  if (pid_ > 0) {
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') path_.push_back(c);
  }
  ::close(out[0]);
}

SimulatedReceiver::~SimulatedReceiver() {
  // Passing -1 to kill would signal every process this one is allowed to signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::size_t openDescriptorCount() {
  // The count includes the descriptor that the directory walk itself holds open, so compare two
  // counts instead of reading one as exact.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

}  // namespace veltrana::testing

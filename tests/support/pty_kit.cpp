/*
 * Opens the master side of a pseudo-terminal and keeps the slave's path, which code under test
 * opens as if it were a serial port. Failure is not thrown: the path stays empty, and callers
 * check that before going on. The noisy variant adds a thread that writes to the same master
 * descriptor, so that thread has to end before the base class closes it. The simulated receiver
 * instead runs a child process and takes the path from the first line it prints.
 */
#include "pty_kit.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace veltrana::testing {

Pty::Pty() {
  // O_CLOEXEC keeps the master out of programs started later; a copy held there would stop
  // closeMaster() from hanging up the device.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
  if (const char* name = ::ptsname(master_)) path_ = name;
}

Pty::~Pty() { closeMaster(); }

// A short write counts as failure, and so does a closed master, where write returns -1.
bool Pty::send(std::string_view bytes) {
  return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void Pty::closeMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

NoisyPty::NoisyPty() {
  if (master_ < 0) return;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // The descriptor is captured by value, so the thread reads no member of this object.
  writer_ = std::jthread([fd = master_](std::stop_token stop) {
    std::uint32_t state = 2024;
    std::vector<std::uint8_t> burst(48);
    while (!stop.stop_requested()) {
      for (auto& byte : burst) {
        // Takes bits 16 to 23 of a linear congruential generator and draws again on 0 or '$', so
        // no sentence can start. The fixed seed gives the same noise on each run.
        do {
          state = state * 1103515245u + 12345u;
          byte = static_cast<std::uint8_t>(state >> 16);
        } while (byte == 0 || byte == '$');
      }
      // A full buffer or a closed far side only drops the burst.
      [[maybe_unused]] auto written = ::write(fd, burst.data(), burst.size());
      // 48 bytes every 10 ms make the 4800 bytes a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

NoisyPty::~NoisyPty() {
  writer_.request_stop();
  if (writer_.joinable()) writer_.join();
}

SimulatedReceiver::SimulatedReceiver(const std::string& program, std::uint32_t baud,
                                     const std::string& track,
                                     const std::vector<std::string>& extraArguments) {
  std::vector<std::string> arguments{program, "--baud", std::to_string(baud), "--rate", "0"};
  if (!track.empty()) arguments.push_back(track);
  // These go last so that a second "--rate" can override the 0 given above.
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  process_ = std::make_unique<Child>(std::move(arguments), ChildOptions{.err = Sink::Discard});
  // The tool names its pseudo-terminal on its first line.
  if (auto line = process_->readLine(std::chrono::seconds(10))) path_ = *line;
}

SimulatedReceiver::~SimulatedReceiver() {
  process_->signal(SIGTERM);
  process_->waitForEnd();
}

std::size_t openDescriptorCount() {
  std::size_t count = 0;
  // The count includes the descriptor this iteration itself opens, so compare two counts rather
  // than trust one.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

}  // namespace veltrana::testing

#pragma once
// Pseudo-terminals that stand in for serial devices in end-to-end runs: one
// nobody writes to, one that carries line noise, and the simulated receiver.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace veltrana::testing {

class SilentPty {
 public:
  SilentPty();
  ~SilentPty();
  SilentPty(const SilentPty&) = delete;
  SilentPty& operator=(const SilentPty&) = delete;
  const std::string& path() const { return path_; }
  int master() const { return master_; }

 protected:
  int master_ = -1;
  std::string path_;
};

// About 4800 bytes a second of bytes that never form a sentence.
class NoisyPty : public SilentPty {
 public:
  NoisyPty();
  ~NoisyPty();

 private:
  std::jthread writer_;
};

// The nmea-sim tool on its own pseudo-terminal, stopped on destruction. It
// sends epochs back to back unless extraArguments say otherwise ("--rate 1").
class SimulatedReceiver {
 public:
  // Replays track, or the tool's own sample when it is empty.
  SimulatedReceiver(const std::string& program, std::uint32_t baud, const std::string& track = "",
                    const std::vector<std::string>& extraArguments = {});
  ~SimulatedReceiver();
  SimulatedReceiver(const SimulatedReceiver&) = delete;
  SimulatedReceiver& operator=(const SimulatedReceiver&) = delete;
  // Empty when the tool did not start.
  const std::string& path() const { return path_; }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

std::size_t openDescriptorCount();

}  // namespace veltrana::testing

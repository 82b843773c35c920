#pragma once
// Pseudo-terminals that stand in for serial devices: one the test plays the
// device on, one that carries line noise, and the simulated receiver.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child.h"

namespace veltrana::testing {

// The device is path(); the test is the far end, on master().
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && !path_.empty(); }
  const std::string& path() const { return path_; }
  int master() const { return master_; }

  bool send(std::string_view bytes);
  // Pulls the plug, as a receiver taken away does.
  void closeMaster();

 protected:
  int master_ = -1;
  std::string path_;
};

// About 4800 bytes a second of bytes that never form a sentence.
class NoisyPty : public Pty {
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
  std::unique_ptr<Child> process_;
  std::string path_;
};

std::size_t openDescriptorCount();

}  // namespace veltrana::testing

#pragma once
// A receiver inside the program, for the demo on systems without
// pseudo-terminals and for tests: it plays a drive at 4800 baud as a port
// delivers it, paced by the line and the receiver's one epoch a second, noise
// to a reader at another rate, and a small buffer that loses what nobody reads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial.h"
#include "platform/sim_line.h"

namespace veltrana::platform {

// The device table names the simulated receiver by a path of its own.
inline constexpr std::string_view kSimulatedReceiverPath = "sim://track";

// The sentences of the receiver's next epoch, each without CR LF.
using EpochSource = std::function<std::vector<std::string>()>;

class SimulatedReceiver {
 public:
  using Time = std::chrono::steady_clock::time_point;
  using Now = std::function<Time()>;

  static constexpr std::uint32_t kBaudRate = 4800;
  static constexpr std::size_t kBufferBytes = 4096;
  // Nobody read for this long: what was sent meanwhile is lost, and the line
  // starts afresh rather than working through it.
  static constexpr std::chrono::seconds kCatchUpLimit{10};

  explicit SimulatedReceiver(EpochSource source, Now now = std::chrono::steady_clock::now);

  // Moves bytes that arrived by now, at most into.size(), out of the buffer.
  std::size_t take(std::span<std::uint8_t> into);
  // When the next byte arrives, if none is waiting now.
  Time nextArrival();
  Time now() const { return now_(); }

  LineSettings lineSettings();
  void setLineSettings(const LineSettings& settings);
  void clearReceived();

 private:
  void advance(Time now);  // with mutex_ held
  void nextChunk();        // with mutex_ held

  const EpochSource source_;
  const Now now_;
  std::mutex mutex_;
  LineSettings settings_ = eightNoneOne(kBaudRate);
  sim::Pacer pacer_;
  std::vector<std::string> epoch_;
  std::size_t nextSentence_ = 0;
  std::string onTheWire_;  // the sentence or noise being sent
  std::size_t sent_ = 0;
  Time nextByteDone_;
  std::string received_;  // arrived and not yet read
  std::mt19937 random_{kBaudRate};
};

}  // namespace veltrana::platform

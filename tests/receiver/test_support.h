#pragma once
// Doubles and helpers shared by the receiver tests.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "platform/services.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_files.h"
#include "receiver/checksum.h"
#include "receiver/receiver_context.h"

namespace veltrana::testing {

using veltrana::withChecksum;

inline std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

// Waits up to 20 s for another thread to make condition true.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Each read returns the next scripted chunk, or as much of it as the room
// offered takes (the rest comes with the next read); once
// the script is spent, reads return nothing and onExhausted runs. Closes are
// recorded. Safe to use from the reader thread while a test looks on.
class ScriptedSerial : public platform::SerialPorts {
 public:
  void addChunk(std::string_view chunk) {
    std::lock_guard lock(mutex_);
    chunks_.emplace_back(chunk);
  }
  // When set, the script starts over instead of running dry.
  void setLooping(bool looping) {
    std::lock_guard lock(mutex_);
    looping_ = looping;
  }
  void setOnExhausted(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onExhausted_ = std::move(hook);
  }
  std::vector<platform::PortHandle> closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::vector<std::size_t> requestedSizes() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

  platform::PortHandle open(std::u16string_view, std::uint32_t, std::uint32_t) override {
    return platform::kInvalidPort;
  }
  bool close(platform::PortHandle port) override {
    std::lock_guard lock(mutex_);
    closed_.push_back(port);
    return true;
  }
  bool getLineSettings(platform::PortHandle, platform::LineSettings&) override { return true; }
  bool setLineSettings(platform::PortHandle, const platform::LineSettings&) override {
    return true;
  }
  bool setTimeouts(platform::PortHandle, const platform::Timeouts&) override { return true; }
  bool purge(platform::PortHandle, std::uint32_t) override { return true; }
  bool read(platform::PortHandle, std::span<std::uint8_t> buffer, std::size_t& bytesRead,
            std::stop_token) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      bytesRead = 0;
      if (requested_.size() < 10000) requested_.push_back(buffer.size());
      if (next_ < chunks_.size()) {
        const std::string& chunk = chunks_[next_];
        bytesRead = std::min(chunk.size() - offset_, buffer.size());
        std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>(offset_), bytesRead,
                    buffer.begin());
        offset_ += bytesRead;
        if (offset_ == chunk.size()) {
          offset_ = 0;
          ++next_;
          if (looping_ && next_ == chunks_.size()) next_ = 0;
        }
      } else {
        hook = onExhausted_;
      }
    }
    if (hook) hook();
    // A looping script must leave room for the test's own threads.
    std::this_thread::yield();
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> chunks_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
  bool looping_ = false;
  std::function<void()> onExhausted_;
  std::vector<platform::PortHandle> closed_;
  std::vector<std::size_t> requested_;
};

// A context over the doubles, with logging to a recorded file.
struct ContextFixture {
  ContextFixture() { context.setLogging(u"/log/run.txt"); }

  platform::FakeClock clock;
  ScriptedSerial serial;
  platform::MemoryFiles files;
  platform::Services services{&serial, &clock, &files, nullptr, nullptr, nullptr};
  ReceiverContext context{services};
};

}  // namespace veltrana::testing

#pragma once
// Doubles and helpers shared by the receiver tests.
#include <algorithm>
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

#include "platform/files.h"
#include "platform/serial.h"
#include "platform/services.h"
#include "platform/testing/fake_clock.h"
#include "receiver/receiver_context.h"

namespace veltrana::testing {

// "$" + body + "*" + the XOR of body in two upper-case hex digits.
inline std::string withChecksum(std::string_view body) {
  unsigned sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum);
  // Appending, not "$" + string: GCC 12 warns falsely about that form at -O3.
  std::string sentence = "$";
  sentence.append(body).append("*").append(digits);
  return sentence;
}

inline std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

// Keeps every appended record in memory; can be told to fail.
class RecordingFiles : public platform::Files {
 public:
  bool appendExclusive(const std::filesystem::path& path,
                       std::span<const std::uint8_t> prefixIfEmpty,
                       std::span<const std::uint8_t> data) override {
    std::lock_guard lock(mutex_);
    ++attempts;
    if (failing) return false;
    auto& file = contents[path.string()];
    if (file.empty()) file.assign(prefixIfEmpty.begin(), prefixIfEmpty.end());
    file.insert(file.end(), data.begin(), data.end());
    if (records.size() < kKeptRecords) records.emplace_back(data.begin(), data.end());
    return true;
  }
  bool createDirectory(const std::filesystem::path&) override { return true; }
  bool isWritableDirectory(const std::filesystem::path&) override { return true; }

  std::size_t fileCount() const {
    std::lock_guard lock(mutex_);
    return contents.size();
  }

  // The records as 8-bit text, assuming each UTF-16 unit is below 0x100.
  std::vector<std::string> recordTexts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& record : records) {
      std::string text;
      for (std::size_t i = 0; i + 1 < record.size(); i += 2) text += static_cast<char>(record[i]);
      texts.push_back(text);
    }
    return texts;
  }

  static constexpr std::size_t kKeptRecords = 10000;  // a spinning reader must not eat memory

  bool failing = false;
  int attempts = 0;
  std::map<std::string, std::vector<std::uint8_t>> contents;
  std::vector<std::vector<std::uint8_t>> records;

 private:
  mutable std::mutex mutex_;
};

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
  RecordingFiles files;
  platform::Services services{&serial, &clock, &files, nullptr, nullptr, nullptr};
  ReceiverContext context{services};
};

}  // namespace veltrana::testing

#pragma once
// A scripted serial layer: per device and per rate what reads return, which
// calls fail, and a log of every call in order.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/serial.h"

namespace veltrana::platform {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text);
// Enough valid GGA and RMC sentences to fill several 999-byte reads.
Bytes nmeaText(std::string_view talker = "GP");
// Bytes of a receiver heard at the wrong rate: no '$' and no zero among them.
Bytes noiseBytes(std::size_t count = 1200);

// What successive reads at one rate return. Each read takes at most one
// chunk (what is left of it when the previous read took only part).
struct Feed {
  std::vector<Bytes> chunks;
  bool repeat = true;  // start over after the last chunk; else reads give nothing

  static Feed stream(Bytes bytes) { return {{std::move(bytes)}, true}; }
  static Feed once(std::vector<Bytes> chunks) { return {std::move(chunks), false}; }
};

struct FakeDevice {
  std::map<std::uint32_t, Feed> feedByRate;
  std::optional<Feed> otherRates;              // rates without a feed of their own
  LineSettings settings = eightNoneOne(9600);  // kept between opens, like a real port
  bool failOpen = false;
  OpenFailure refusal;  // when it failed(), opens fail for this reason
  std::string path;     // what devicePath() tells
  bool failGetSettings = false;
  bool failSetSettings = false;
  std::set<std::uint32_t> failSetAtRates;  // writes asking for these rates fail
  bool failTimeouts = false;
  bool failReads = false;
  // Whether each of the next reads fails, taken before failReads decides.
  std::deque<bool> nextReadsFail;
  PortOutcome readFailure = PortOutcome::failure(PortError::Failed, "Input/output error", 5);

  // A receiver talking at baud; every other rate hears noise.
  static FakeDevice receiver(std::uint32_t baud, Bytes nmea = nmeaText());
  static FakeDevice noisy();
  // Plays feed at every rate.
  static FakeDevice playing(Feed feed);
};

class FakeSerialPorts : public SerialPorts {
 public:
  FakeSerialPorts() = default;

  // Adds or replaces a device. Unknown names do not open.
  void addDevice(std::u16string_view name, FakeDevice device);
  // Runs change on the device under the lock (it must exist).
  template <typename Change>
  void changeDevice(std::u16string_view name, Change change) {
    std::lock_guard lock(mutex_);
    change(devices_.at(std::u16string(name)).device);
  }
  // With exclusivity off every open succeeds beside any other.
  void setExclusivity(bool on);
  // Runs on the reading thread after every read that finds its feed spent.
  void setOnSpent(std::function<void()> hook);

  PortHandle open(std::u16string_view deviceName, std::uint32_t shareMode,
                  std::uint32_t attributes) override;
  bool close(PortHandle port) override;
  PortOutcome getLineSettings(PortHandle port, LineSettings& settings) override;
  PortOutcome setLineSettings(PortHandle port, const LineSettings& settings) override;
  PortOutcome setTimeouts(PortHandle port, const Timeouts& timeouts) override;
  PortOutcome purge(PortHandle port, std::uint32_t actions) override;
  PortOutcome read(PortHandle port, std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                   std::stop_token stop = {}) override;
  OpenFailure lastOpenFailure() const override;
  OpenFailure checkOpen(std::u16string_view deviceName) override;
  std::string devicePath(std::u16string_view deviceName) const override;

  // Every call in order, as text: "open COM4: share=0 attr=4" (with " fail"
  // appended when it failed),
  // "close COM4:", "get COM4:", "set COM4: 4800 8 0 0", "timeouts COM4:
  // 1000 0 1000 0 0", "purge COM4: 15", "read COM4: 999 -> 120". Calls on a
  // handle that is not open are logged as "<call> bad-handle".
  std::vector<std::string> calls() const;
  // The calls that begin with one of the prefixes ("open", "read COM4:").
  std::vector<std::string> calls(std::initializer_list<std::string_view> prefixes) const;
  void clearCalls();

  std::size_t openHandles() const;
  std::size_t openHandles(std::u16string_view name) const;
  // Calls made with a handle that was not open.
  std::size_t badHandleUses() const;

 private:
  struct DeviceState {
    FakeDevice device;
    std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> cursorByRate;  // chunk, offset
  };
  struct OpenHandle {
    std::u16string name;
    std::uint32_t shareMode = 0;
  };

  const OpenHandle* findLocked(PortHandle port, std::string_view call);
  OpenFailure refusalLocked(std::u16string_view name, std::uint32_t shareMode) const;
  bool conflictsLocked(std::u16string_view name, std::uint32_t shareMode) const;
  // The bytes read, and whether the feed was spent before the read.
  std::pair<std::size_t, bool> takeLocked(DeviceState& state, std::span<std::uint8_t> buffer);
  void logLocked(std::string line);

  mutable std::mutex mutex_;
  std::map<std::u16string, DeviceState> devices_;
  std::map<PortHandle, OpenHandle> handles_;
  std::vector<std::string> calls_;
  PortHandle nextHandle_ = 100;
  bool exclusivity_ = true;
  OpenFailure lastFailure_;
  std::size_t badHandleUses_ = 0;
  std::function<void()> onSpent_;
};

}  // namespace veltrana::platform

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/diagnostics.h"
#include "platform/text.h"
#include "receiver/receiver_context.h"
#include "receiver/sentence_framer.h"

namespace veltrana {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kSettleDelay{1000};
constexpr milliseconds kStartDelay{5};
// Only after a short read: a full one means more is waiting in the driver.
constexpr milliseconds kPassDelay{50};
constexpr std::size_t kReadBytes = 60;

bool portOpen(const PortEntry* entry) {
  return entry != nullptr && entry->handle != platform::kInvalidPort;
}

// A failing port still shows as a stalled link on the page; this tells the
// user beside it why, once when the port fails and once when it reads again,
// not at every pass of the loop.
class PortTrouble {
 public:
  explicit PortTrouble(platform::SerialPorts& serial) : serial_(serial) {}

  void note(const PortEntry& entry, const platform::PortOutcome& outcome) {
    // A stop or a close ends reads too; only the port's own failures count.
    if (outcome.error == platform::PortError::Interrupted ||
        outcome.error == platform::PortError::NotOpen) {
      return;
    }
    if (!outcome.ok()) {
      if (!failing_) {
        failing_ = true;
        failedPort_ = entry.deviceName;
        platform::diagnose(platform::Source::Program,
                           portText(entry.deviceName) + " cannot be read: " + outcome.reason);
      }
    } else if (failing_) {
      failing_ = false;
      // Another port since the failure is a new connection, not a recovery.
      if (failedPort_ == entry.deviceName) {
        platform::diagnose(platform::Source::Program, portText(failedPort_) + " reads again");
      }
    }
  }

 private:
  std::string portText(const std::u16string& deviceName) const {
    const std::string path = serial_.devicePath(deviceName);
    const std::string name = platform::utf16ToUtf8(deviceName);
    return path.empty() ? name : name + " (" + platform::describeDevicePath(path) + ")";
  }

  platform::SerialPorts& serial_;
  bool failing_ = false;
  std::u16string failedPort_;
};

}  // namespace

void ReceiverContext::startReader() {
  endReader();
  readerThread_ =
      platform::WorkerThread([this](const std::stop_token& stop) { readerThreadProc(stop); });
}

void ReceiverContext::endReader() {
  readerThread_.stopAndJoin();
  readerThread_ = platform::WorkerThread();
  releaseRetiredLists();
}

void ReceiverContext::readerThreadProc(const std::stop_token& stop) {
  if (!portOpen(activePort.load()) || services_.serial == nullptr || services_.clock == nullptr) {
    receptionState = kReceptionIdle;
    return;
  }
  platform::Clock& clock = *services_.clock;
  if (!clock.sleepFor(kSettleDelay, stop)) return;
  SentenceFramer framer(*this);
  if (!clock.sleepFor(kStartDelay, stop)) return;
  startLinkWatch(clock.now());
  std::array<std::uint8_t, kReadBytes> buffer{};
  PortTrouble trouble(*services_.serial);
  while (!stop.stop_requested()) {
    std::size_t received = 0;
    // The entry is looked up afresh before every read.
    const PortEntry* entry = activePort.load();
    if (portOpen(entry)) {
      trouble.note(*entry, services_.serial->read(entry->handle, buffer, received, stop));
    }
    if (stop.stop_requested()) return;
    received = std::min(received, buffer.size());
    framer.takeRead(std::span(buffer).first(received));
    // Records held back by a lock or a full disk must not wait for the next sentence.
    retryLog();
    if (received < buffer.size() && !clock.sleepFor(kPassDelay, stop)) return;
  }
}

}  // namespace veltrana

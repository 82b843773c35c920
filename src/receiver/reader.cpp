#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <span>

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
  while (!stop.stop_requested()) {
    std::size_t received = 0;
    // The entry is looked up afresh before every read.
    const PortEntry* entry = activePort.load();
    if (portOpen(entry)) services_.serial->read(entry->handle, buffer, received, stop);
    if (stop.stop_requested()) return;
    received = std::min(received, buffer.size());
    framer.takeRead(std::span(buffer).first(received));
    // Records held back by a lock or a full disk must not wait for the next sentence.
    retryLog();
    if (received < buffer.size() && !clock.sleepFor(kPassDelay, stop)) return;
  }
}

}  // namespace veltrana

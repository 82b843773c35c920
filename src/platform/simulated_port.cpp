/*
 * Serves a simulated receiver through the same transport interface as other ports. The kind
 * creates one receiver at the first open and shares it among the ports it hands out, while each
 * port keeps its own time-outs, closed flag and abort count. A read loops: look for an
 * interruption, take what has arrived, test the limits, then sleep a slice. Deadlines follow the
 * receiver's now and sleeps go through the clock, so a fake clock must drive both for time to pass
 * in a read.
 */
#include "platform/simulated_port.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/read_limits.h"

namespace veltrana::platform {

namespace {

using Time = SimulatedReceiver::Time;

// One byte on the line: ten bit times.
constexpr auto kByteTime = std::chrono::microseconds(10'000'000 / SimulatedReceiver::kBaudRate);

// No stop callback wakes a sleep (mingw-w64's can deadlock, see
// win32/stop_wait.h): the clock's sleep takes the stop token, and purges and
// closes are looked for between slices.
constexpr std::chrono::milliseconds kSlice{20};

bool supported(const LineSettings& settings) {
  return settings.baudRate != 0 && settings.byteSize >= 5 && settings.byteSize <= 8 &&
         settings.parity <= 4 && settings.stopBits <= 2;
}

}  // namespace

SimulatedPortKind::SimulatedPortKind(EpochSource source, Clock& clock, SimulatedReceiver::Now now)
    : source_(std::move(source)), clock_(clock), now_(std::move(now)) {}

std::shared_ptr<SerialTransport> SimulatedPortKind::open(const std::string& /*path*/,
                                                         bool /*exclusive*/, OpenFailure& /*why*/) {
  std::lock_guard lock(mutex_);
  // Ports opened later get the same receiver, with the line settings last made and the bytes still
  // unread. A byte taken through one port is gone for the others.
  if (!receiver_) receiver_ = std::make_shared<SimulatedReceiver>(source_, now_);
  return std::make_shared<SimulatedPort>(receiver_, clock_);
}

OpenFailure SimulatedPortKind::check(const std::string& /*path*/) { return {}; }

SimulatedPort::SimulatedPort(std::shared_ptr<SimulatedReceiver> receiver, Clock& clock)
    : receiver_(std::move(receiver)), clock_(clock) {}

PortOutcome SimulatedPort::getLineSettings(LineSettings& settings) {
  settings = receiver_->lineSettings();
  return {};
}

PortOutcome SimulatedPort::setLineSettings(const LineSettings& settings) {
  if (!supported(settings)) {
    return PortOutcome::failure(PortError::Unsupported, "the line cannot take these settings");
  }
  receiver_->setLineSettings(settings);
  return {};
}

PortOutcome SimulatedPort::setTimeouts(const Timeouts& timeouts) {
  std::lock_guard lock(mutex_);
  timeouts_ = timeouts;
  return {};
}

PortOutcome SimulatedPort::purge(std::uint32_t actions) {
  // An unknown bit refuses the whole call before anything is aborted or cleared. The transmit
  // actions are accepted and do nothing, as this port has no write.
  if ((actions & ~kPurgeAll) != 0) {
    return PortOutcome::failure(PortError::Unsupported, "no such purge action");
  }
  if (actions & kPurgeRxAbort) aborts_.fetch_add(1);
  if (actions & kPurgeRxClear) receiver_->clearReceived();
  return {};
}

// Only sets a flag: a read under way sees it after its current slice, and later reads end at once
// because it is not reset.
void SimulatedPort::markClosed() { closed_.store(true); }

PortOutcome SimulatedPort::read(std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                                const std::stop_token& stop) {
  bytesRead = 0;
  Timeouts timeouts;
  {
    std::lock_guard lock(mutex_);
    // A copy, so time-outs set during this read apply from the next one.
    timeouts = timeouts_;
  }
  const auto limits = reading::limitsFor(timeouts, buffer.size(), kLongestReadMs);
  const Time totalDeadline = receiver_->now() + limits.total;
  std::optional<Time> intervalDeadline;
  // A count rather than a flag: an abort made before this read does not end it, and nobody has to
  // reset anything.
  const std::uint64_t abortsAtStart = aborts_.load();

  for (;;) {
    // Checked before take, so an interrupted read leaves newly arrived bytes in the receiver;
    // bytesRead still tells of those already moved.
    if (closed_.load() || stop.stop_requested() || aborts_.load() != abortsAtStart) {
      return PortOutcome::interrupted();
    }
    const std::size_t got = receiver_->take(buffer.subspan(bytesRead));
    bytesRead += got;
    const Time now = receiver_->now();
    if (got > 0) {
      if (limits.anyByteEnds || bytesRead == buffer.size()) return {};
      // The gap is measured from the latest bytes, so before the first one only the total limit
      // applies.
      if (limits.interval) intervalDeadline = now + *limits.interval;
    }
    if (limits.returnAtOnce) return {};
    const Time deadline = std::min(totalDeadline, intervalDeadline.value_or(totalDeadline));
    if (now >= deadline) return {};  // time-outs expired: a successful short read
    // Wake when the rest could be there, or sooner if the time-outs say so;
    // in slices, so that a purge or a close is seen soon.
    const Time enough = std::max(receiver_->nextArrival(),
                                 now + kByteTime * static_cast<long>(buffer.size() - bytesRead));
    // Rounded up, so that a wait below a millisecond does not become zero. With 10 bytes missing
    // and distant deadlines, 20.83 ms becomes 21 and is then cut to the 20 ms slice.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, enough) - now);
    clock_.sleepFor(std::clamp(wait, std::chrono::milliseconds(1), kSlice), stop);
  }
}

std::unique_ptr<TransportKind> simulatedTransport(EpochSource source, Clock& clock,
                                                  SimulatedReceiver::Now now) {
  return std::make_unique<SimulatedPortKind>(std::move(source), clock, std::move(now));
}

std::vector<std::unique_ptr<TransportKind>> simulatedTransports(const EpochSource& source,
                                                                Clock& clock) {
  std::vector<std::unique_ptr<TransportKind>> kinds;
  // An empty source adds no kind. No Now is passed either, so this receiver follows steady_clock
  // whatever clock is given.
  if (source) kinds.push_back(simulatedTransport(source, clock));
  return kinds;
}

}  // namespace veltrana::platform

#pragma once
// The simulated receiver as a kind of port: "sim://track" in the device table
// opens it, on either system.
#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_transport.h"
#include "platform/simulated_receiver.h"

namespace veltrana::platform {

class SimulatedPortKind final : public TransportKind {
 public:
  // The receiver is switched on at the first open and plays on from then,
  // read or not, as a real one does.
  SimulatedPortKind(EpochSource source, Clock& clock,
                    SimulatedReceiver::Now now = std::chrono::steady_clock::now);

  bool serves(std::string_view path) const override { return path == kSimulatedReceiverPath; }
  std::shared_ptr<SerialTransport> open(const std::string& path, bool exclusive,
                                        OpenFailure& why) override;
  OpenFailure check(const std::string& path) override;

 private:
  const EpochSource source_;
  Clock& clock_;
  const SimulatedReceiver::Now now_;
  std::mutex mutex_;
  std::shared_ptr<SimulatedReceiver> receiver_;
};

// One open of the simulated receiver. Reads wait through the clock role, so a
// test's FakeClock runs them without waiting.
class SimulatedPort final : public SerialTransport {
 public:
  // Without time-outs a read ends after a second, as a tty's does.
  static constexpr std::uint32_t kLongestReadMs = 1000;

  SimulatedPort(std::shared_ptr<SimulatedReceiver> receiver, Clock& clock);

  PortOutcome getLineSettings(LineSettings& settings) override;
  PortOutcome setLineSettings(const LineSettings& settings) override;
  PortOutcome setTimeouts(const Timeouts& timeouts) override;
  PortOutcome purge(std::uint32_t actions) override;
  PortOutcome read(std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                   const std::stop_token& stop) override;
  void markClosed() override;

 private:
  const std::shared_ptr<SimulatedReceiver> receiver_;
  Clock& clock_;
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> aborts_{0};  // purges that end the read under way
  std::mutex mutex_;
  Timeouts timeouts_{.readTotalConstant = kLongestReadMs};
};

// The kind that opens "sim://track": a receiver that plays source, waiting
// through clock.
std::unique_ptr<TransportKind> simulatedTransport(
    EpochSource source, Clock& clock, SimulatedReceiver::Now now = std::chrono::steady_clock::now);

// The kinds a composition puts first: the simulated one when it has a source.
std::vector<std::unique_ptr<TransportKind>> simulatedTransports(const EpochSource& source,
                                                                Clock& clock);

}  // namespace veltrana::platform

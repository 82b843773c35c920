#pragma once
// gpsd's NMEA stream as a serial port. gpsd owns the receiver and shares it,
// on this machine or across the network; we watch its sentences over TCP and
// never touch the tty ourselves.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/net_socket.h"
#include "platform/serial.h"
#include "platform/serial_transport.h"

namespace veltrana::platform {

inline constexpr std::uint16_t kGpsdDefaultPort = 2947;

struct GpsdEndpoint {
  std::string host = "localhost";
  std::uint16_t port = kGpsdDefaultPort;
  bool operator==(const GpsdEndpoint&) const = default;
};

// "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT"; a bare IPv6 address is a
// host without a port. Nothing for an empty host or a port outside 1..65535.
std::optional<GpsdEndpoint> parseGpsdEndpoint(std::string_view text);
std::string describeGpsdEndpoint(const GpsdEndpoint& endpoint);  // "localhost:2947"

// The device table names a gpsd stream by a path of its own, "gpsd://HOST:PORT".
std::string gpsdDevicePath(const GpsdEndpoint& endpoint);
std::optional<GpsdEndpoint> gpsdEndpointOf(std::string_view devicePath);

// Nothing failed when a gpsd greets us (its VERSION line) at endpoint;
// otherwise why it did not: the name, the connection, the greeting. Nothing
// listening costs no time on the loopback; the limits bound the rest.
OpenFailure greetGpsd(const GpsdEndpoint& endpoint, std::chrono::milliseconds connectLimit,
                      std::chrono::milliseconds greetingLimit);
bool gpsdAnswers(const GpsdEndpoint& endpoint, std::chrono::milliseconds connectLimit,
                 std::chrono::milliseconds greetingLimit);

// One watch of gpsd's NMEA output. Reads deliver the sentences gpsd relays,
// never its JSON reports, with the time-out meanings of the serial role.
// Line settings are kept and read back as written: there is no line.
class GpsdStream final : public SerialTransport {
 public:
  // A receiver at 1 Hz has sent at least two epochs within a default read.
  static constexpr Timeouts kDefaultTimeouts{.readTotalConstant = 3000};
  static constexpr std::uint32_t kLongestReadMs = 3000;
  static constexpr LineSettings kInitialLineSettings = eightNoneOne(4800);
  static constexpr std::chrono::milliseconds kConnectLimit{1000};

  // Connects and starts the watch; null, with why set, when gpsd cannot be
  // reached. The greeting is not awaited: reads skip it with the other reports.
  static std::shared_ptr<GpsdStream> open(const GpsdEndpoint& endpoint, OpenFailure& why);

  explicit GpsdStream(std::unique_ptr<NetSocket> socket);
  ~GpsdStream() override;  // ends the watch and the connection
  GpsdStream(const GpsdStream&) = delete;
  GpsdStream& operator=(const GpsdStream&) = delete;

  // Fails when stopped, aborted, closed, when gpsd went away or reported no
  // receiver at all; bytesRead tells what came before.
  PortOutcome read(std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                   const std::stop_token& stop) override;
  PortOutcome getLineSettings(LineSettings& settings) override;
  PortOutcome setLineSettings(const LineSettings& settings) override;
  PortOutcome setTimeouts(const Timeouts& timeouts) override;
  PortOutcome purge(std::uint32_t actions) override;
  void markClosed() override;

 private:
  struct Pulled {
    std::size_t bytes = 0;
    bool gone = false;
    bool noReceiver = false;
  };

  Pulled pull(std::span<std::uint8_t> into);
  bool receiveSome();  // false once gpsd hung up or the socket failed
  void take(std::span<const std::uint8_t> bytes);
  void noteReport(std::string_view json);

  const std::unique_ptr<NetSocket> socket_;
  std::atomic<std::uint64_t> abortCount_{0};
  std::atomic<bool> closed_{false};

  mutable std::mutex mutex_;  // guards everything below; never held while waiting
  Timeouts timeouts_ = kDefaultTimeouts;
  LineSettings settings_ = kInitialLineSettings;
  enum class Line { Start, Report, Sentence } line_ = Line::Start;
  std::string report_;   // the JSON line being received, up to a limit
  std::string pending_;  // NMEA bytes received and not yet read
  bool hungUp_ = false;
  bool noReceiver_ = false;
};

// Serves the "gpsd://" paths of gpsdDevicePath.
std::unique_ptr<TransportKind> gpsdTransport();

}  // namespace veltrana::platform

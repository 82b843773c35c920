#pragma once
// The kinds of port behind the serial role: each kind (a tty, gpsd's stream,
// a COM port...) is one SerialTransport for an open port and one
// TransportKind that opens it, so a new kind of port is one more of each.
// TransportSerialPorts numbers the open ports and hands every call to the
// transport behind a handle.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/serial.h"

namespace veltrana::platform {

// One open port. Calls may come from several threads at once: a read on the
// reader thread while the user-interface thread purges or closes.
class SerialTransport {
 public:
  virtual ~SerialTransport() = default;

  virtual PortOutcome getLineSettings(LineSettings& settings) = 0;
  virtual PortOutcome setLineSettings(const LineSettings& settings) = 0;
  virtual PortOutcome setTimeouts(const Timeouts& timeouts) = 0;
  virtual PortOutcome purge(std::uint32_t actions) = 0;
  // As SerialPorts::read, buffer never empty.
  virtual PortOutcome read(std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                           const std::stop_token& stop) = 0;
  // The handle was closed: a read in progress ends, and the last owner of
  // the transport lets the device go.
  virtual void markClosed() = 0;
};

// Opens the devices whose paths it serves ("/dev/ttyUSB0", "gpsd://host:port").
class TransportKind {
 public:
  virtual ~TransportKind() = default;

  virtual bool serves(std::string_view path) const = 0;
  // Null, with why set, when the device does not open.
  virtual std::shared_ptr<SerialTransport> open(const std::string& path, bool exclusive,
                                                OpenFailure& why) = 0;
  // Whether the device would open now, found without keeping or changing it.
  virtual OpenFailure check(const std::string& path) = 0;
};

}  // namespace veltrana::platform

/*
 * Turns device names into handles and handles into calls on a transport. Opening resolves the name
 * to a path, has a matching kind make the transport, and stores it in the handle table. Later
 * calls look the handle up and forward, or answer notOpen when nothing is found. The looked-up
 * shared_ptr is held for the whole call, so a close on another thread cannot destroy the transport
 * in the middle of it.
 */
#include "platform/transport_ports.h"

#include <cerrno>

namespace veltrana::platform {

namespace {

// errno-like: what the last open on this thread met.
thread_local OpenFailure lastFailure;

// Stores the reason for lastOpenFailure, which has to be called on the same thread to see it.
PortHandle refuse(OpenFailure why) {
  lastFailure = std::move(why);
  return kInvalidPort;
}

}  // namespace

TransportSerialPorts::TransportSerialPorts(const DeviceTable& devices,
                                           std::vector<std::unique_ptr<TransportKind>> kinds)
    : devices_(devices), kinds_(std::move(kinds)) {}

// The ports go before the kinds that made them.
TransportSerialPorts::~TransportSerialPorts() { handles_.closeAll(); }

// The order of kinds_ decides when several serve a path; the pointer stays owned by kinds_.
TransportKind* TransportSerialPorts::kindFor(std::string_view path) const {
  for (const auto& kind : kinds_) {
    if (kind->serves(path)) return kind.get();
  }
  return nullptr;
}

// The attributes tell a probe's open from the others in a call log, nothing more.
PortHandle TransportSerialPorts::open(std::u16string_view deviceName, std::uint32_t shareMode,
                                      std::uint32_t /*attributes*/) {
  // Cleared first, so a successful open does not leave an earlier failure behind.
  lastFailure = {};
  // Checked before the name is resolved, so this failure carries an empty path.
  if (shareMode != kShareExclusive && shareMode != kShareRead) {
    return refuse(OpenFailure::of(OpenError::Failed, {}, EINVAL));
  }
  const auto path = devices_.resolve(deviceName);
  if (!path) return refuse(OpenFailure::of(OpenError::UnknownName));
  TransportKind* kind = kindFor(*path);
  if (kind == nullptr) return refuse(OpenFailure::of(OpenError::NotATerminal, *path));
  OpenFailure why;
  auto transport = kind->open(*path, shareMode == kShareExclusive, why);
  if (!transport) return refuse(std::move(why));
  const PortHandle handle = handles_.add(std::move(transport));
  return handle != kInvalidPort ? handle
                                : refuse(OpenFailure::of(OpenError::Failed, *path, EMFILE));
}

OpenFailure TransportSerialPorts::lastOpenFailure() const { return lastFailure; }

// Returns its result directly and leaves lastFailure alone, so a check between a failed open and
// lastOpenFailure does not hide the reason.
OpenFailure TransportSerialPorts::checkOpen(std::u16string_view deviceName) {
  const auto path = devices_.resolve(deviceName);
  if (!path) return OpenFailure::of(OpenError::UnknownName);
  TransportKind* kind = kindFor(*path);
  return kind ? kind->check(*path) : OpenFailure::of(OpenError::NotATerminal, *path);
}

// An unknown name gives an empty string, not an error.
std::string TransportSerialPorts::devicePath(std::u16string_view deviceName) const {
  return devices_.resolve(deviceName).value_or("");
}

// A read in progress lets go of a closed port; its last owner closes the device.
bool TransportSerialPorts::close(PortHandle port) { return handles_.close(port); }

PortOutcome TransportSerialPorts::getLineSettings(PortHandle port, LineSettings& settings) {
  auto transport = find(port);
  return transport ? transport->getLineSettings(settings) : PortOutcome::notOpen();
}

PortOutcome TransportSerialPorts::setLineSettings(PortHandle port, const LineSettings& settings) {
  auto transport = find(port);
  return transport ? transport->setLineSettings(settings) : PortOutcome::notOpen();
}

PortOutcome TransportSerialPorts::setTimeouts(PortHandle port, const Timeouts& timeouts) {
  auto transport = find(port);
  return transport ? transport->setTimeouts(timeouts) : PortOutcome::notOpen();
}

PortOutcome TransportSerialPorts::purge(PortHandle port, std::uint32_t actions) {
  auto transport = find(port);
  return transport ? transport->purge(actions) : PortOutcome::notOpen();
}

PortOutcome TransportSerialPorts::read(PortHandle port, std::span<std::uint8_t> buffer,
                                       std::size_t& bytesRead, std::stop_token stop) {
  // Zeroed before the lookup, so the early returns report no bytes.
  bytesRead = 0;
  auto transport = find(port);
  if (!transport) return PortOutcome::notOpen();
  // An empty buffer succeeds without reaching the transport, but only on an open port.
  if (buffer.empty()) return {};
  return transport->read(buffer, bytesRead, stop);
}

}  // namespace veltrana::platform

#pragma once
// The serial role over a list of transports: one handle table for every kind
// of port, and each device name sent to the first kind that serves its path.
#include <memory>
#include <vector>

#include "platform/device_table.h"
#include "platform/handle_table.h"
#include "platform/serial.h"
#include "platform/serial_transport.h"

namespace veltrana::platform {

class TransportSerialPorts : public SerialPorts {
 public:
  // kinds in order: a catch-all kind such as the ttys comes last.
  TransportSerialPorts(const DeviceTable& devices,
                       std::vector<std::unique_ptr<TransportKind>> kinds);
  ~TransportSerialPorts() override;
  TransportSerialPorts(const TransportSerialPorts&) = delete;
  TransportSerialPorts& operator=(const TransportSerialPorts&) = delete;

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

 private:
  TransportKind* kindFor(std::string_view path) const;
  std::shared_ptr<SerialTransport> find(PortHandle port) const {
    return handles_.find<SerialTransport>(port);
  }

  const DeviceTable& devices_;
  const std::vector<std::unique_ptr<TransportKind>> kinds_;
  HandleTable<SerialTransport> handles_;
};

}  // namespace veltrana::platform

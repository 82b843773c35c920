#pragma once
// Serial ports through the Win32 communications API.
#include <cstdint>
#include <memory>

#include "platform/device_table.h"
#include "platform/handle_table.h"
#include "platform/serial.h"

namespace veltrana::platform {

class Win32SerialPorts final : public SerialPorts {
 public:
  // Where the caller's time-outs set no total limit (all zero, or an interval
  // alone), Windows would wait for the buffer to fill; a read still ends
  // after this long, as it does on Linux.
  static constexpr std::uint32_t kLongestReadMs = 1000;

  explicit Win32SerialPorts(const DeviceTable& devices);
  ~Win32SerialPorts() override;
  Win32SerialPorts(const Win32SerialPorts&) = delete;
  Win32SerialPorts& operator=(const Win32SerialPorts&) = delete;

  PortHandle open(std::u16string_view deviceName, std::uint32_t shareMode,
                  std::uint32_t attributes) override;
  bool close(PortHandle port) override;
  bool getLineSettings(PortHandle port, LineSettings& settings) override;
  bool setLineSettings(PortHandle port, const LineSettings& settings) override;
  bool setTimeouts(PortHandle port, const Timeouts& timeouts) override;
  bool purge(PortHandle port, std::uint32_t actions) override;
  bool read(PortHandle port, std::span<std::uint8_t> buffer, std::size_t& bytesRead,
            std::stop_token stop = {}) override;

  class OpenPort;

 private:
  std::shared_ptr<OpenPort> find(PortHandle port) const { return handles_.find<OpenPort>(port); }

  const DeviceTable& devices_;
  HandleTable<OpenPort> handles_;
};

}  // namespace veltrana::platform

#pragma once
// Serial ports on Linux ttys, and gpsd's stream playing a port.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/device_table.h"
#include "platform/handle_table.h"
#include "platform/linux/device_claim.h"
#include "platform/linux/gpsd_stream.h"
#include "platform/serial.h"

namespace veltrana::platform {

// The few tty operations the serial layer and the receiver tools share. They
// use the kernel's termios2, the only way to set rates such as 14400 or 115600.
namespace tty {
bool makeRaw(int fd);
// The output rate in bits per second; on a pseudo-terminal master this is the
// rate the slave side last set.
std::optional<std::uint32_t> lineRate(int fd);
// True when the line runs at a rate set by number rather than by one of the
// classic speed codes, which stty and other programs show as speed 0.
std::optional<bool> rateIsCustom(int fd);
}  // namespace tty

class LinuxSerialPorts : public SerialPorts {
 public:
  // A port opened without time-outs reads with these: no interval limit and at
  // most one second in all, so no read waits for ever.
  static constexpr Timeouts kDefaultTimeouts{.readTotalConstant = 1000};
  // Where the caller's time-outs set no total limit (all zero, or an interval
  // alone), a read still ends after this long.
  static constexpr std::uint32_t kLongestReadMs = 1000;

  // UUCP lock files are looked for, and ours written, in lockDir.
  explicit LinuxSerialPorts(const DeviceTable& devices,
                            std::filesystem::path lockDir = kDefaultLockDir);
  ~LinuxSerialPorts() override;
  LinuxSerialPorts(const LinuxSerialPorts&) = delete;
  LinuxSerialPorts& operator=(const LinuxSerialPorts&) = delete;

  PortHandle open(std::u16string_view deviceName, std::uint32_t shareMode,
                  std::uint32_t attributes) override;
  bool close(PortHandle port) override;
  bool getLineSettings(PortHandle port, LineSettings& settings) override;
  bool setLineSettings(PortHandle port, const LineSettings& settings) override;
  bool setTimeouts(PortHandle port, const Timeouts& timeouts) override;
  bool purge(PortHandle port, std::uint32_t actions) override;
  bool read(PortHandle port, std::span<std::uint8_t> buffer, std::size_t& bytesRead,
            std::stop_token stop = {}) override;
  OpenFailure lastOpenFailure() const override;
  OpenFailure checkOpen(std::u16string_view deviceName) override;
  std::string devicePath(std::u16string_view deviceName) const override;

  class OpenPort;

 private:
  std::shared_ptr<OpenPort> find(PortHandle port) const { return handles_.find<OpenPort>(port); }
  std::shared_ptr<GpsdStream> findStream(PortHandle port) const {
    return handles_.find<GpsdStream>(port);
  }

  const DeviceTable& devices_;
  const std::filesystem::path lockDir_;
  HandleTable<OpenPort, GpsdStream> handles_;  // ttys and streams count alike
};

}  // namespace veltrana::platform

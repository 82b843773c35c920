#pragma once
// Serial ports opened by device name ("COM4:"), in the shape the discovery and
// the reader expect: line settings, millisecond time-outs, purge, bounded reads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>

namespace veltrana::platform {

using PortHandle = int;
inline constexpr PortHandle kInvalidPort = -1;

// Share modes of an open: 0 keeps every other opener out, 1 lets readers share.
inline constexpr std::uint32_t kShareExclusive = 0;
inline constexpr std::uint32_t kShareRead = 1;

// Purge actions; they combine.
inline constexpr std::uint32_t kPurgeTxAbort = 0x1;
inline constexpr std::uint32_t kPurgeRxAbort = 0x2;
inline constexpr std::uint32_t kPurgeTxClear = 0x4;
inline constexpr std::uint32_t kPurgeRxClear = 0x8;
inline constexpr std::uint32_t kPurgeAll = 0xF;

struct LineSettings {
  std::uint32_t baudRate = 0;
  std::uint8_t byteSize = 8;
  std::uint8_t parity = 0;    // 0 none, 1 odd, 2 even
  std::uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
};

// Milliseconds. A read returns when the gap between two bytes exceeds
// readInterval, or when readTotalMultiplier * requested + readTotalConstant
// has passed since it began, or when the buffer is full. Zero disables a limit.
struct Timeouts {
  std::uint32_t readInterval = 0;
  std::uint32_t readTotalMultiplier = 0;
  std::uint32_t readTotalConstant = 0;
  std::uint32_t writeTotalMultiplier = 0;
  std::uint32_t writeTotalConstant = 0;
};

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;

  // The name resolves through the device table; an unknown name does not open.
  // attributes is carried for fidelity with the callers; it changes nothing here.
  virtual PortHandle open(std::u16string_view deviceName, std::uint32_t shareMode,
                          std::uint32_t attributes) = 0;
  virtual bool close(PortHandle port) = 0;
  virtual bool getLineSettings(PortHandle port, LineSettings& settings) = 0;
  virtual bool setLineSettings(PortHandle port, const LineSettings& settings) = 0;
  virtual bool setTimeouts(PortHandle port, const Timeouts& timeouts) = 0;
  virtual bool purge(PortHandle port, std::uint32_t actions) = 0;
  // Blocks until buffer.size() bytes arrived, the time-outs expired, the device
  // went away or stop was requested. bytesRead tells how many arrived.
  virtual bool read(PortHandle port, std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                    std::stop_token stop = {}) = 0;
};

}  // namespace veltrana::platform

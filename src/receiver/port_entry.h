#pragma once
// One candidate serial port. The record lives with the receiver context, which
// owns the candidate list; the operations on it are in ports/.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial.h"

namespace veltrana {

struct PortEntry {
  platform::PortHandle handle = platform::kInvalidPort;
  std::u16string driverKey;
  std::u16string description;
  std::u16string deviceName;
  std::uint8_t answered = 0;
  std::uint8_t eligible = 1;
  std::int32_t baud = 0;
  std::uint32_t dataBits = 0;
  std::uint32_t parity = 0;
  std::uint32_t stopBits = 0;
  std::uint8_t bluetooth = 0;
  std::unique_ptr<PortEntry> next;

  PortEntry() = default;
  PortEntry(const PortEntry&) = delete;
  PortEntry& operator=(const PortEntry&) = delete;
  // Unlinks iteratively so a long list cannot exhaust the stack.
  ~PortEntry() {
    auto rest = std::move(next);
    while (rest) rest = std::move(rest->next);
  }
};

// 8 data bits, no parity, one stop bit, as platform::eightNoneOne.
inline void useEightNoneOne(PortEntry& entry) {
  constexpr platform::LineSettings line = platform::eightNoneOne(0);
  entry.dataBits = line.byteSize;
  entry.parity = line.parity;
  entry.stopBits = line.stopBits;
}

}  // namespace veltrana

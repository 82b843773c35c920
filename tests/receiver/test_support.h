#pragma once
// Doubles and helpers shared by the receiver tests.
#include <chrono>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "platform/services.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_serial.h"
#include "platform/testing/memory_files.h"
#include "platform/text.h"
#include "receiver/checksum.h"
#include "receiver/receiver_context.h"

namespace veltrana::testing {

using veltrana::withChecksum;

using platform::bytesOf;

// Waits up to 20 s for another thread to make condition true.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A context over the doubles, with logging to a recorded file.
struct ContextFixture {
  ContextFixture() { context.setLogging(u"/log/run.txt"); }

  // Opens a fake device of that name (made on first use); empty: no port.
  platform::PortHandle openPort(std::u16string_view name);
  // Opens a port for each name (the serial plays script on kReadPort) and
  // makes a candidate list of them, first to last.
  std::unique_ptr<PortEntry> makeList(std::initializer_list<std::u16string_view> names);
  // The reads the reader will see on kReadPort, in order; reads after the
  // last chunk return nothing, or the script starts over when repeat is set.
  void script(std::vector<std::string> chunks, bool repeat = false);
  // The ports closed so far, in order.
  std::vector<std::string> closes() const { return serial.calls({"close"}); }

  static constexpr std::u16string_view kReadPort = u"COM7:";

  platform::FakeClock clock;
  platform::FakeSerialPorts serial;
  platform::MemoryFiles files;
  platform::Services services{&serial, &clock, &files, nullptr, nullptr, nullptr};
  ReceiverContext context{services};

 private:
  void addDevice(std::u16string_view name);
};

inline void ContextFixture::addDevice(std::u16string_view name) {
  if (!serial.devicePath(name).empty()) return;
  platform::FakeDevice device;
  device.path = platform::utf16ToUtf8(name);
  serial.addDevice(name, std::move(device));
}

inline platform::PortHandle ContextFixture::openPort(std::u16string_view name) {
  if (name.empty()) return platform::kInvalidPort;
  addDevice(name);
  return serial.open(name, platform::kShareExclusive, 0);
}

inline std::unique_ptr<PortEntry> ContextFixture::makeList(
    std::initializer_list<std::u16string_view> names) {
  std::unique_ptr<PortEntry> head;
  for (auto it = std::rbegin(names); it != std::rend(names); ++it) {
    auto entry = std::make_unique<PortEntry>();
    entry->handle = openPort(*it);
    entry->next = std::move(head);
    head = std::move(entry);
  }
  return head;
}

inline void ContextFixture::script(std::vector<std::string> chunks, bool repeat) {
  platform::Feed feed{{}, repeat};
  for (const std::string& chunk : chunks) feed.chunks.push_back(bytesOf(chunk));
  addDevice(kReadPort);
  serial.changeDevice(kReadPort,
                      [&](platform::FakeDevice& device) { device.otherRates = std::move(feed); });
}

}  // namespace veltrana::testing

#pragma once
// A receiver context wired to doubles of every platform role the discovery uses.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_serial.h"
#include "platform/testing/fake_system.h"
#include "platform/testing/memory_registry.h"
#include "receiver/receiver_context.h"

namespace veltrana::testing {

using platform::Bytes;
using platform::FakeDevice;
using platform::Feed;

class PortsTest : public ::testing::Test {
 protected:
  PortsTest() {
    // The reader thread sleeps through the clock; a real millisecond keeps it
    // from spinning while a test looks on.
    clock.setOnSleep([](auto) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    services.serial = &serial;
    services.clock = &clock;
    services.registry = &registry;
    services.system = &system;
    services.waitCursor = &waitCursor;
    context = std::make_unique<ReceiverContext>(services);
  }
  ~PortsTest() override { context.reset(); }

  // An entry made by name, as the connection procedure and the fixed-name
  // scan make them.
  static std::unique_ptr<PortEntry> entryNamed(std::u16string name, std::int32_t baud = 4800,
                                               std::u16string driverKey = u"") {
    auto entry = std::make_unique<PortEntry>();
    entry->deviceName = std::move(name);
    entry->driverKey = std::move(driverKey);
    entry->baud = baud;
    entry->dataBits = 8;
    return entry;
  }

  // Appends to the end of portList, keeping the order given.
  PortEntry& append(std::unique_ptr<PortEntry> entry) {
    auto* link = &context->portList;
    while (*link) link = &(*link)->next;
    *link = std::move(entry);
    return **link;
  }

  std::vector<std::u16string> listedNames() const {
    std::vector<std::u16string> names;
    for (auto* e = context->portList.get(); e != nullptr; e = e->next.get()) {
      names.push_back(e->deviceName);
    }
    return names;
  }

  platform::FakeSerialPorts serial;
  platform::FakeClock clock;
  platform::MemoryRegistry registry;
  platform::FakeSystem system{{5, 2}};
  platform::FakeWaitCursor waitCursor;
  platform::Services services;
  std::unique_ptr<ReceiverContext> context;
};

using Calls = std::vector<std::string>;

}  // namespace veltrana::testing

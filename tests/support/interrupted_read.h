#pragma once
// Each way of ending a serial read that would otherwise wait out its
// time-outs, for the serial roles whose reads block.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/serial.h"

namespace veltrana::testing {

enum class Interruption { StopRequest, RxAbort, CloseHandle, Unplug };

struct InterruptedRead {
  bool result = true;  // the read's
  std::size_t got = 99;
  double seconds = 0.0;
  bool interrupted = true;  // the interrupting call's
};

// Reads 60 bytes from port on a thread of its own and ends the read the
// given way 150 ms into it; unplug takes the device away.
inline InterruptedRead interruptRead(platform::SerialPorts& serial, platform::PortHandle port,
                                     Interruption way, const std::function<void()>& unplug) {
  using namespace std::chrono_literals;
  InterruptedRead read;
  std::stop_source stop;
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(60);
    const auto start = std::chrono::steady_clock::now();
    read.result = serial.read(port, buffer, read.got, stop.get_token()).ok();
    read.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  std::this_thread::sleep_for(150ms);
  switch (way) {
    case Interruption::StopRequest:
      stop.request_stop();
      break;
    case Interruption::RxAbort:
      read.interrupted = serial.purge(port, platform::kPurgeRxAbort).ok();
      break;
    case Interruption::CloseHandle:
      read.interrupted = serial.close(port);
      break;
    case Interruption::Unplug:
      unplug();
      break;
  }
  reader.join();
  return read;
}

}  // namespace veltrana::testing

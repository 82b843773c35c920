#pragma once
// A real gpsd (the Debian package) for end-to-end runs: started in the
// foreground on a free loopback port, never the system's service, and stopped
// by its process id.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "child.h"
#include "real_component.h"
#include "temp_folder.h"

namespace veltrana::testing {

// Where gpsd and gpspipe are installed; empty when they are not.
std::string gpsdProgram();
std::string gpspipeProgram();

// Empty when the test may go on; otherwise why it cannot. Without gpsd a run
// under CI=true fails, anywhere else it is skipped.
std::string gpsdMissing();

#define VELTRANA_REQUIRE_GPSD()                                                             \
  do {                                                                                      \
    if (const std::string missing = ::veltrana::testing::gpsdMissing(); !missing.empty()) { \
      VELTRANA_NEEDS_REAL_COMPONENT(missing);                                               \
    }                                                                                       \
  } while (false)

class RealGpsd {
 public:
  // device empty: a gpsd with no receiver. port 0: a free one.
  explicit RealGpsd(const std::string& device = {}, std::uint16_t port = 0);
  ~RealGpsd();
  RealGpsd(const RealGpsd&) = delete;
  RealGpsd& operator=(const RealGpsd&) = delete;

  // True once gpsd greets clients on its port.
  bool running() const { return running_; }
  std::uint16_t port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // gpsd takes a moment to recognise a new device; true once it relays NMEA.
  bool relaysSentences(std::chrono::milliseconds within) const;
  void stop();

 private:
  TempFolder folder_{"veltrana-gpsd"};
  std::uint16_t port_ = 0;
  std::unique_ptr<testing::Child> process_;
  bool running_ = false;
};

// gpspipe -r beside us: every line gpsd sends it, NMEA or not.
class GpsPipe {
 public:
  explicit GpsPipe(const RealGpsd& gpsd, const std::string& mode = "-r");
  std::optional<std::string> nextLine(std::chrono::milliseconds within);
  void stop();

 private:
  std::unique_ptr<testing::Child> process_;
};

}  // namespace veltrana::testing

#pragma once
// A TCP connection to a service across the network (gpsd), in the few calls
// its client needs: connect within a limit, send, receive what is there
// without blocking, and wait for data or for another thread's wake-up.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace veltrana::platform {

// Why a connection failed or ended, as the user can act on it.
enum class NetError {
  None,
  NotResolved,  // the host name has no address
  Refused,      // the host answered that nothing listens on that port
  TimedOut,     // no answer within the limit: the host is down or a firewall drops it
  Closed,       // the other end closed the connection
  Failed,       // anything else; code and reason tell which
};

struct NetOutcome {
  NetError error = NetError::None;
  int code = 0;        // errno, or WSAGetLastError() on Windows; 0 when there is none
  std::string reason;  // the system's sentence, when it has one

  static NetOutcome failure(NetError error, int code = 0, std::string reason = {}) {
    NetOutcome outcome;
    outcome.error = error;
    outcome.code = code;
    outcome.reason = std::move(reason);
    return outcome;
  }
  bool ok() const { return error == NetError::None; }
};

class NetSocket {
 public:
  enum class Wait { Data, TimedOut, Woken, Failed };

  virtual ~NetSocket() = default;  // closes the connection

  // All of text, or a failure once limit has passed.
  virtual NetOutcome send(std::string_view text, std::chrono::milliseconds limit) = 0;
  // What has arrived, without waiting: got 0 and ok when nothing has yet,
  // Closed once the other end hung up and everything before was read.
  virtual NetOutcome receive(std::span<std::uint8_t> into, std::size_t& got) = 0;
  // Until something arrives (a hang-up counts), wake() is called or timeout
  // passes. A wake() before the wait ends it at once.
  virtual Wait wait(std::chrono::milliseconds timeout) = 0;
  // Ends a wait in progress from any thread.
  virtual void wake() = 0;
  // Sends what goes without waiting, as a courtesy before closing.
  virtual void sendAtOnce(std::string_view text) = 0;
};

// A connection to the first address of host (a name or an address) that
// takes one on port within limit; null, with why set, when none does.
std::unique_ptr<NetSocket> connectTcp(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds limit, NetOutcome& why);

}  // namespace veltrana::platform

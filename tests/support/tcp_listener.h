#pragma once
// A stand-in for a service on the loopback that behaves as each test needs:
// a closed port, one that accepts and says nothing, one that greets with a
// line of its own, one that hangs up at once. Works on Linux and Windows.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace veltrana::testing {

class TcpListener {
 public:
  enum class Behaviour { Refuse, Silent, Greet, HangUp };

  explicit TcpListener(Behaviour behaviour, std::string greeting = {});
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  std::uint16_t port() const { return port_; }  // 0 when the loopback refused us

 private:
  using Socket = std::uintptr_t;  // an fd or a SOCKET

  void serve(const std::stop_token& stop);

  Behaviour behaviour_;
  std::string greeting_;
  Socket listener_;
  std::uint16_t port_ = 0;
  std::vector<Socket> clients_;  // kept open until the end, so silence stays silence
  std::jthread server_;
};

}  // namespace veltrana::testing

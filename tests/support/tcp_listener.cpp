/*
 * Opens a TCP socket on the loopback at a port the system picks, then treats callers as the chosen
 * behaviour says. The constructor binds and reads the port back before it starts the server
 * thread, so port() is settled once construction ends. The thread polls in short slices, accepts,
 * and then closes, greets or just keeps the client. It shares the listener and the client list
 * with the destructor, which joins it before closing either. A failed setup leaves the port at 0
 * and starts no thread.
 */
#include "tcp_listener.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace veltrana::testing {

namespace {

#ifdef _WIN32
using Native = SOCKET;
using Length = int;
const Native kNone = INVALID_SOCKET;
void closeSocket(Native socket) { ::closesocket(socket); }
// A time-out (0) and an error (-1) both come back as false.
bool readable(Native socket, int milliseconds) {
  WSAPOLLFD ready{socket, POLLRDNORM, 0};
  return ::WSAPoll(&ready, 1, milliseconds) == 1;
}
// Winsock refuses socket calls until it has been started.
void startSockets() {
  WSADATA data{};
  ::WSAStartup(MAKEWORD(2, 2), &data);
}
#else
using Native = int;
using Length = socklen_t;
const Native kNone = -1;
void closeSocket(Native socket) { ::close(socket); }
bool readable(Native socket, int milliseconds) {
  pollfd ready{socket, POLLIN, 0};
  return ::poll(&ready, 1, milliseconds) == 1;
}
void startSockets() {}
#endif

// kNone survives the trip through uintptr_t: on Linux -1 is stored as the largest value and
// converts back to -1.
Native native(std::uintptr_t socket) { return static_cast<Native>(socket); }

}  // namespace

TcpListener::TcpListener(Behaviour behaviour, std::string greeting)
    : behaviour_(behaviour), greeting_(std::move(greeting)) {
  startSockets();
  const Native listener = ::socket(AF_INET, SOCK_STREAM, 0);
  listener_ = static_cast<std::uintptr_t>(listener);
  if (listener == kNone) return;
  // Port 0, left by the zeroed address, asks the system for a free port; getsockname then tells
  // which one it gave.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Length size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  // Bound but not listening: the port stays ours, and connecting is refused.
  if (behaviour_ == Behaviour::Refuse) return;
  if (::listen(listener, 4) != 0) {
    // The port was already stored, so it is taken back to report the failure.
    port_ = 0;
    return;
  }
  server_ = std::jthread([this](const std::stop_token& stop) { serve(stop); });
}

TcpListener::~TcpListener() {
  // Refuse and a failed setup never started the thread, so there may be nothing to join.
  if (server_.joinable()) {
    server_.request_stop();
    server_.join();
  }
  for (const Socket client : clients_) closeSocket(native(client));
  if (native(listener_) != kNone) closeSocket(native(listener_));
}

void TcpListener::serve(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    // The 20 ms limit bounds how long a stop request goes unnoticed while nobody connects.
    if (!readable(native(listener_), 20)) continue;
    const Native client = ::accept(native(listener_), nullptr, nullptr);
    if (client == kNone) continue;
    if (behaviour_ == Behaviour::HangUp) {
      closeSocket(client);
      continue;
    }
    if (behaviour_ == Behaviour::Greet) {
      ::send(client, greeting_.data(), static_cast<int>(greeting_.size()), 0);
    }
    clients_.push_back(static_cast<std::uintptr_t>(client));
  }
}

}  // namespace veltrana::testing

// Winsock's side of the socket role. The wait is WaitForMultipleObjects over
// the socket's event (WSAEventSelect) and an event of our own for wake().
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/net_socket.h"
#include "platform/read_limits.h"
#include "platform/win32/system_message.h"

namespace veltrana::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Once per process, before the first socket; never undone, as sockets may
// be in use until the process ends.
bool winsockStarted() {
  // A function-local static is initialised once even when several threads arrive together. A
  // failed start is remembered too and not tried again.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Sorts Winsock codes into the few kinds callers tell apart, and keeps the code and its system
// message for display. An unreachable host or network counts as TimedOut; codes not listed stay
// Failed.
NetOutcome ofCode(int code) {
  NetError error = NetError::Failed;
  switch (code) {
    case WSAECONNREFUSED:
      error = NetError::Refused;
      break;
    case WSAETIMEDOUT:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
      error = NetError::TimedOut;
      break;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
      error = NetError::Closed;
      break;
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
    case WSATRY_AGAIN:
      error = NetError::NotResolved;
      break;
    default:
      break;
  }
  return NetOutcome::failure(error, code, systemMessage(static_cast<unsigned long>(code)));
}

// Has to run directly after the failed call, as another Winsock call in between may replace the
// code.
NetOutcome lastError() { return ofCode(::WSAGetLastError()); }

// 1500 ms becomes 1 s and 500000 microseconds; the remainder keeps tv_usec below one second.
timeval timevalOf(int milliseconds) {
  return {.tv_sec = milliseconds / 1000, .tv_usec = (milliseconds % 1000) * 1000};
}

// Windows tells a failed non-blocking connect in select's exception set.
NetOutcome connected(SOCKET socket, Clock::time_point deadline) {
  // select rewrites the sets to hold just the sockets that are ready, so they are built anew for
  // each call. Its first argument is ignored on Windows.
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  timeval limit = timevalOf(reading::millisecondsUntil(deadline));
  const int ready = ::select(0, nullptr, &writable, &failed, &limit);
  if (ready == 0) return NetOutcome::failure(NetError::TimedOut);
  if (ready == SOCKET_ERROR) return lastError();
  // Something is ready and it is not the failure set, so the socket is writable, which means the
  // connect went through.
  if (!FD_ISSET(socket, &failed)) return {};
  int error = 0;
  int size = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
    return lastError();
  }
  // The exception set already told of a failure, so an error of 0 must not pass for success; it is
  // reported as refused.
  return ofCode(error == 0 ? WSAECONNREFUSED : error);
}

// Non-blocking mode is set before connect so that the deadline can cut the wait short, and it
// stays on: send and receive rely on WSAEWOULDBLOCK. Here that code means the connect is under
// way, and select waits for its end.
NetOutcome connectOne(SOCKET socket, const addrinfo& address, Clock::time_point deadline) {
  u_long nonBlocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) return lastError();
  if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return {};
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return lastError();
  return connected(socket, deadline);
}

// Owns the socket and both events from construction on. The socket is non-blocking, so only wait()
// and a send with a full buffer ever pause the caller.
class Win32NetSocket final : public NetSocket {
 public:
  Win32NetSocket(SOCKET socket, HANDLE socketEvent, HANDLE wakeEvent)
      : socket_(socket), socketEvent_(socketEvent), wakeEvent_(wakeEvent) {}
  // No other thread may still be in wait() or call wake() here, since the handles they use are
  // closed.
  ~Win32NetSocket() override {
    ::shutdown(socket_, SD_BOTH);
    ::closesocket(socket_);
    ::WSACloseEvent(socketEvent_);
    ::CloseHandle(wakeEvent_);
  }
  Win32NetSocket(const Win32NetSocket&) = delete;
  Win32NetSocket& operator=(const Win32NetSocket&) = delete;

  NetOutcome send(std::string_view text, std::chrono::milliseconds limit) override {
    // One deadline for the whole text, not for each piece. If 600 of 1000 bytes are taken, the
    // loop goes on with the other 400. After a failure part of the text may already be on its way,
    // and the caller is not told how much.
    const auto deadline = Clock::now() + limit;
    while (!text.empty()) {
      const int sent = ::send(socket_, text.data(), static_cast<int>(text.size()), 0);
      if (sent > 0) {
        text.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (::WSAGetLastError() != WSAEWOULDBLOCK) return lastError();
      if (!writable(deadline)) return NetOutcome::failure(NetError::TimedOut);
    }
    return {};
  }

  NetOutcome receive(std::span<std::uint8_t> into, std::size_t& got) override {
    // Success with got at 0 means nothing has arrived yet; an orderly hang-up is Closed. The span
    // should not be empty, as a zero-length recv can return 0 and look like a hang-up.
    got = 0;
    const int received =
        ::recv(socket_, reinterpret_cast<char*>(into.data()), static_cast<int>(into.size()), 0);
    if (received > 0) {
      got = static_cast<std::size_t>(received);
      return {};
    }
    if (received == 0) return NetOutcome::failure(NetError::Closed);
    if (::WSAGetLastError() == WSAEWOULDBLOCK) return {};
    return lastError();
  }

  Wait wait(std::chrono::milliseconds timeout) override {
    // When both are signalled the lower index is reported, so data goes before a wake. The wake
    // event then stays set and ends the next wait. The timeout must not be negative: -1 would turn
    // into INFINITE.
    const HANDLE events[2] = {socketEvent_, wakeEvent_};
    const DWORD which =
        ::WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(timeout.count()));
    if (which == WAIT_TIMEOUT) return Wait::TimedOut;
    if (which == WAIT_OBJECT_0 + 1) return Wait::Woken;
    if (which != WAIT_OBJECT_0) return Wait::Failed;
    // Resets the socket's event; the next receive tells what it was.
    WSANETWORKEVENTS seen{};
    ::WSAEnumNetworkEvents(socket_, socketEvent_, &seen);
    // Also returned for a hang-up, which the next receive reports as Closed. If a receive leaves
    // bytes behind, Winsock signals the event again, so one buffer's worth per wait is enough.
    return Wait::Data;
  }

  // Several calls before a wait merge into one, since the event is either set or not.
  void wake() override { ::SetEvent(wakeEvent_); }

  // A single try with the result dropped: when the send buffer is full, some or all of the text is
  // not sent.
  void sendAtOnce(std::string_view text) override {
    ::send(socket_, text.data(), static_cast<int>(text.size()), 0);
  }

 private:
  // Uses select because the socket's event is armed for reading and closing only, not for room to
  // write.
  bool writable(Clock::time_point deadline) const {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket_, &ready);
    timeval limit = timevalOf(reading::millisecondsUntil(deadline));
    return ::select(0, nullptr, &ready, nullptr, &limit) == 1;
  }

  const SOCKET socket_;
  const HANDLE socketEvent_;
  const HANDLE wakeEvent_;  // auto-reset: a wake() before a wait ends that wait
};

// The socket signals its event on data and on a hang-up from now on.
std::unique_ptr<NetSocket> watched(SOCKET socket, NetOutcome& why) {
  // Takes over the socket: it ends up owned by the returned object or closed here, so the caller
  // must not close it after a null result.
  const HANDLE socketEvent = ::WSACreateEvent();
  const HANDLE wakeEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Data that came in between the connect and this call still sets the event, so the first wait
  // does not miss it.
  if (socketEvent != WSA_INVALID_EVENT && wakeEvent != nullptr &&
      ::WSAEventSelect(socket, socketEvent, FD_READ | FD_CLOSE) == 0) {
    return std::make_unique<Win32NetSocket>(socket, socketEvent, wakeEvent);
  }
  // Read before the clean-up below, whose calls could replace the error.
  why = lastError();
  if (socketEvent != WSA_INVALID_EVENT) ::WSACloseEvent(socketEvent);
  if (wakeEvent != nullptr) ::CloseHandle(wakeEvent);
  ::closesocket(socket);
  return nullptr;
}

}  // namespace

std::unique_ptr<NetSocket> connectTcp(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds limit, NetOutcome& why) {
  if (!winsockStarted()) {
    why = NetOutcome::failure(NetError::Failed, 0, "Winsock did not start");
    return nullptr;
  }
  // Set before the name lookup, so time spent there is taken from the connects, and all addresses
  // share what is left. With a limit of 5000 ms, a lookup of 1000 and a refusal after 500, the
  // next address has 3500.
  const auto deadline = Clock::now() + limit;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (const int resolved =
          ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
      resolved != 0) {
    // getaddrinfo returns its error code directly. The kind is then forced to NotResolved, because
    // a code missing from ofCode's list would read as Failed; code and message are kept.
    why = ofCode(resolved);
    why.error = NetError::NotResolved;
    return nullptr;
  }
  // Stands only if the list is empty; otherwise each attempt overwrites it, and after a complete
  // failure it tells of the last address tried.
  why = NetOutcome::failure(NetError::NotResolved);
  SOCKET socket = INVALID_SOCKET;
  for (addrinfo* at = found; at != nullptr && socket == INVALID_SOCKET; at = at->ai_next) {
    socket = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (socket == INVALID_SOCKET) {
      why = lastError();
      continue;
    }
    why = connectOne(socket, *at, deadline);
    if (!why.ok()) {
      ::closesocket(socket);
      // Marks the attempt as failed so the loop moves on; a socket that connected ends the loop
      // instead.
      socket = INVALID_SOCKET;
    }
  }
  ::freeaddrinfo(found);
  if (socket == INVALID_SOCKET) return nullptr;
  return watched(socket, why);
}

}  // namespace veltrana::platform

/*
 * Opens TCP connections with a time limit and wraps each in an object that sends, receives and
 * waits. The sockets are non-blocking throughout, so waiting happens in poll, where a deadline or
 * timeout can end it. Each connection also carries an eventfd, which lets wake() end a wait()
 * early without touching the stream. System errors come back as a NetOutcome that keeps the errno
 * value and its text.
 */
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net_socket.h"
#include "platform/read_limits.h"

namespace veltrana::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Groups codes by what they mean to a caller: an unreachable host counts as TimedOut just as
// ETIMEDOUT does, and only the kept code and text tell them apart.
NetOutcome ofErrno(int code) {
  switch (code) {
    case ECONNREFUSED:
      return NetOutcome::failure(NetError::Refused, code, std::strerror(code));
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return NetOutcome::failure(NetError::TimedOut, code, std::strerror(code));
    case ECONNRESET:
    case EPIPE:
      return NetOutcome::failure(NetError::Closed, code, std::strerror(code));
    default:
      return NetOutcome::failure(NetError::Failed, code, std::strerror(code));
  }
}

// Returns what poll does: 0 at the deadline, negative with errno set on failure. The time left is
// worked out again after a signal, so interruptions do not stretch the wait.
int waitFor(int fd, short events, Clock::time_point deadline) {
  pollfd ready{fd, events, 0};
  for (;;) {
    const int polled = ::poll(&ready, 1, reading::millisecondsUntil(deadline));
    if (polled < 0 && errno == EINTR) continue;
    return polled;
  }
}

// Waits for a non-blocking connect to finish.
NetOutcome connected(int fd, Clock::time_point deadline) {
  const int polled = waitFor(fd, POLLOUT, deadline);
  if (polled == 0) return NetOutcome::failure(NetError::TimedOut);
  if (polled < 0) return ofErrno(errno);
  int error = 0;
  socklen_t size = sizeof error;
  // A failed connect also makes the socket writable, so poll alone proves nothing; SO_ERROR holds
  // the real result, such as ECONNREFUSED.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return ofErrno(errno);
  return error == 0 ? NetOutcome{} : ofErrno(error);
}

NetOutcome connectOne(int fd, const addrinfo& address, Clock::time_point deadline) {
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return {};
  if (errno != EINPROGRESS) return ofErrno(errno);
  return connected(fd, deadline);
}

// Owns both descriptors and closes them once, which is why copying is ruled out.
class LinuxNetSocket final : public NetSocket {
 public:
  LinuxNetSocket(int socket, int wakeFd) : socket_(socket), wakeFd_(wakeFd) {}
  ~LinuxNetSocket() override {
    ::shutdown(socket_, SHUT_RDWR);
    ::close(socket_);
    ::close(wakeFd_);
  }
  LinuxNetSocket(const LinuxNetSocket&) = delete;
  LinuxNetSocket& operator=(const LinuxNetSocket&) = delete;

  // The limit covers the whole text, not each piece: if 4 of 10 bytes are taken, the other 6 wait
  // on the same deadline. After a failure, part of the text may already have gone out.
  NetOutcome send(std::string_view text, std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    while (!text.empty()) {
      // MSG_NOSIGNAL turns a broken connection into EPIPE, where SIGPIPE would by default end the
      // program.
      const ssize_t sent = ::send(socket_, text.data(), text.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        text.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && errno != EAGAIN) return ofErrno(errno);
      if (waitFor(socket_, POLLOUT, deadline) <= 0) return NetOutcome::failure(NetError::TimedOut);
    }
    return {};
  }

  // Does not block: success with got at 0 means nothing has arrived yet, while Closed means the
  // peer ended the stream. The buffer must not be empty, since a zero-length read also returns 0.
  NetOutcome receive(std::span<std::uint8_t> into, std::size_t& got) override {
    got = 0;
    for (;;) {
      const ssize_t received = ::recv(socket_, into.data(), into.size(), MSG_DONTWAIT);
      if (received > 0) {
        got = static_cast<std::size_t>(received);
        return {};
      }
      if (received == 0) return NetOutcome::failure(NetError::Closed);
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return {};
      return ofErrno(errno);
    }
  }

  Wait wait(std::chrono::milliseconds timeout) override {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
    // A signal is reported as Data; the receive that follows simply finds nothing.
    if (ready < 0) return errno == EINTR ? Wait::Data : Wait::Failed;
    if (ready == 0) return Wait::TimedOut;
    // A wake wins over data that is ready too; the data stays in the socket for the next call.
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      // Reading resets the counter, so three wakes before one wait give a single Woken.
      [[maybe_unused]] auto drained = ::read(wakeFd_, &count, sizeof count);
      return Wait::Woken;
    }
    return Wait::Data;  // a hang-up or an error shows in the next receive
  }

  // The count stays in the eventfd, so a wake sent before wait() begins is not lost.
  void wake() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
  }

  // Makes one attempt and drops whatever the socket buffer cannot take at that moment.
  void sendAtOnce(std::string_view text) override {
    [[maybe_unused]] auto sent =
        ::send(socket_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

 private:
  const int socket_;
  const int wakeFd_;
};

}  // namespace

std::unique_ptr<NetSocket> connectTcp(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds limit, NetOutcome& why) {
  // Set before the lookup, so time spent resolving is taken from the connect attempts, which all
  // share this deadline.
  const auto deadline = Clock::now() + limit;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (resolved != 0) {
    why = NetOutcome::failure(NetError::NotResolved, resolved, ::gai_strerror(resolved));
    return nullptr;
  }
  why = NetOutcome::failure(NetError::NotResolved);
  int fd = -1;
  // Stops at the first address that connects; if none does, why keeps the last address's error.
  for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      why = ofErrno(errno);
      continue;
    }
    why = connectOne(fd, *at, deadline);
    if (!why.ok()) {
      ::close(fd);
      // Back to -1 so that the loop goes on and the check after it sees no connection.
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return nullptr;
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    why = ofErrno(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<LinuxNetSocket>(fd, wakeFd);
}

}  // namespace veltrana::platform

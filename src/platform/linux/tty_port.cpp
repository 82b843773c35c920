#include "platform/linux/tty_port.h"

// <asm/termbits.h> (termios2, BOTHER) clashes with <termios.h>, so this file
// talks to the tty through ioctl alone.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/linux/device_claim.h"
#include "platform/read_limits.h"

namespace veltrana::platform {

namespace tty {

namespace {

bool getTermios(int fd, termios2& t) { return ::ioctl(fd, TCGETS2, &t) == 0; }
bool putTermios(int fd, const termios2& t) { return ::ioctl(fd, TCSETS2, &t) == 0; }

}  // namespace

bool makeRaw(int fd) {
  termios2 t{};
  if (!getTermios(fd, t)) return false;
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag |= CREAD | CLOCAL;
  // One byte satisfies the tty; the time-outs are measured with poll.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return putTermios(fd, t);
}

std::optional<std::uint32_t> lineRate(int fd) {
  termios2 t{};
  if (!getTermios(fd, t)) return std::nullopt;
  return t.c_ospeed;
}

std::optional<bool> rateIsCustom(int fd) {
  termios2 t{};
  if (!getTermios(fd, t)) return std::nullopt;
  return (t.c_cflag & CBAUD) == BOTHER;
}

}  // namespace tty

namespace {

// The classic code for a rate, so other programs that read the line (stty,
// gpsd, minicom) see the real speed; BOTHER only for rates without one.
tcflag_t speedCode(std::uint32_t rate) {
  struct Code {
    std::uint32_t rate;
    tcflag_t code;
  };
  static constexpr Code kCodes[] = {
      {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
      {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
      {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const auto& known : kCodes) {
    if (known.rate == rate) return known.code;
  }
  return BOTHER;
}

using reading::SteadyTime;

// A UART may only come close to an odd rate; within 2 % it still talks.
bool closeEnough(std::uint32_t actual, std::uint32_t wanted) {
  return std::abs(static_cast<double>(actual) - wanted) <= wanted * 0.02;
}

std::optional<tcflag_t> byteSizeFlag(std::uint8_t byteSize) {
  switch (byteSize) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    case 8:
      return CS8;
    default:
      return std::nullopt;
  }
}

std::uint8_t byteSizeOf(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

// 0 none, 1 odd, 2 even, 3 mark, 4 space.
std::optional<tcflag_t> parityFlags(std::uint8_t parity) {
  switch (parity) {
    case 0:
      return 0;
    case 1:
      return PARENB | PARODD;
    case 2:
      return PARENB;
    case 3:
      return PARENB | PARODD | CMSPAR;
    case 4:
      return PARENB | CMSPAR;
    default:
      return std::nullopt;
  }
}

std::uint8_t parityOf(tcflag_t cflag) {
  if (!(cflag & PARENB)) return 0;
  const bool odd = cflag & PARODD;
  if (cflag & CMSPAR) return odd ? 3 : 4;
  return odd ? 1 : 2;
}

// Linux has no one-and-a-half stop bits to offer, so only codes 0 and 2 set.
std::optional<tcflag_t> stopBitsFlag(std::uint8_t stopBits) {
  switch (stopBits) {
    case 0:
      return 0;
    case 2:
      return CSTOPB;
    default:
      return std::nullopt;
  }
}

std::string settingsText(const LineSettings& settings) {
  static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  const char parity = settings.parity < sizeof kParity ? kParity[settings.parity] : '?';
  const char* stopBits = settings.stopBits == 0 ? "1" : settings.stopBits == 1 ? "1.5" : "2";
  return std::to_string(settings.baudRate) + " baud " + std::to_string(settings.byteSize) + parity +
         stopBits;
}

PortOutcome unsupported(const LineSettings& settings) {
  return PortOutcome::failure(PortError::Unsupported,
                              "the line cannot run at " + settingsText(settings));
}

// One open tty. Its descriptor lives as long as the last user, so a close can
// run while a read is still on its way out.
class TtyPort final : public SerialTransport {
 public:
  TtyPort(std::unique_ptr<DeviceClaim> claim, int wakeFd)
      : claim_(std::move(claim)), fd_(claim_->fd()), wakeFd_(wakeFd) {}
  ~TtyPort() override { ::close(wakeFd_); }
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;

  PortOutcome getLineSettings(LineSettings& settings) override;
  PortOutcome setLineSettings(const LineSettings& settings) override;
  PortOutcome setTimeouts(const Timeouts& timeouts) override {
    std::lock_guard lock(mutex_);
    timeouts_ = timeouts;
    return {};
  }
  PortOutcome purge(std::uint32_t actions) override;
  PortOutcome read(std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                   const std::stop_token& stop) override;
  void markClosed() override {
    closed_.store(true);
    wake();
  }

 private:
  enum class Wait { Data, TimedOut, Woken, Gone };

  Timeouts timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
  }
  void drainWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(wakeFd_, &count, sizeof count);
  }
  Wait waitForData(int timeoutMs);

  const std::unique_ptr<DeviceClaim> claim_;
  const int fd_;
  const int wakeFd_;
  mutable std::mutex mutex_;
  Timeouts timeouts_ = tty::kDefaultTimeouts;
  std::atomic<std::uint64_t> abortCount_{0};
  std::atomic<bool> closed_{false};
};

TtyPort::Wait TtyPort::waitForData(int timeoutMs) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, timeoutMs);
  if (ready < 0) return errno == EINTR ? Wait::Data : Wait::Gone;
  if (ready == 0) return Wait::TimedOut;
  if (fds[1].revents & POLLIN) {
    drainWake();
    return Wait::Woken;
  }
  if (fds[0].revents & POLLIN) return Wait::Data;
  return Wait::Gone;  // POLLHUP, POLLERR or POLLNVAL without data
}

PortOutcome TtyPort::read(std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                          const std::stop_token& stop) {
  bytesRead = 0;
  const auto limits = reading::limitsFor(timeouts(), buffer.size(), tty::kLongestReadMs);
  const auto start = std::chrono::steady_clock::now();
  const SteadyTime totalDeadline = start + limits.total;
  std::optional<SteadyTime> intervalDeadline;
  const std::uint64_t abortsAtStart = abortCount_.load();
  std::stop_callback onStop(stop, [this] { wake(); });
  bool hungUp = false;

  while (bytesRead < buffer.size()) {
    if (closed_.load() || stop.stop_requested() || abortCount_.load() != abortsAtStart) {
      return PortOutcome::interrupted();
    }
    const ssize_t got = ::read(fd_, buffer.data() + bytesRead, buffer.size() - bytesRead);
    if (got > 0) {
      bytesRead += static_cast<std::size_t>(got);
      if (limits.anyByteEnds) return {};
      if (limits.interval) intervalDeadline = std::chrono::steady_clock::now() + *limits.interval;
      continue;
    }
    if (got == 0 || (hungUp && errno == EAGAIN)) {
      return PortOutcome::failure(PortError::Failed, "the device hung up");
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return PortOutcome::ofErrno(errno);  // EIO: unplugged, and the like
    if (limits.returnAtOnce) return {};

    SteadyTime deadline = totalDeadline;
    if (intervalDeadline && *intervalDeadline < deadline) deadline = *intervalDeadline;
    const int waitMs = reading::millisecondsUntil(deadline);
    if (waitMs == 0) return {};  // time-outs expired: a successful short read
    switch (waitForData(waitMs)) {
      case Wait::Data:
      case Wait::Woken:  // the checks at the top of the loop decide
        break;
      case Wait::TimedOut:
        if (std::chrono::steady_clock::now() >= deadline) return {};
        break;
      case Wait::Gone:
        hungUp = true;  // the next read tells why
        break;
    }
  }
  return {};
}

PortOutcome TtyPort::getLineSettings(LineSettings& settings) {
  termios2 t{};
  if (::ioctl(fd_, TCGETS2, &t) != 0) return PortOutcome::ofErrno(errno);
  settings.baudRate = t.c_ospeed;
  settings.byteSize = byteSizeOf(t.c_cflag);
  settings.parity = parityOf(t.c_cflag);
  settings.stopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
  return {};
}

PortOutcome TtyPort::setLineSettings(const LineSettings& settings) {
  const auto size = byteSizeFlag(settings.byteSize);
  const auto parity = parityFlags(settings.parity);
  const auto stop = stopBitsFlag(settings.stopBits);
  if (!size || !parity || !stop || settings.baudRate == 0) return unsupported(settings);
  termios2 before{};
  if (::ioctl(fd_, TCGETS2, &before) != 0) return PortOutcome::ofErrno(errno);
  termios2 t = before;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
  const tcflag_t speed = speedCode(settings.baudRate);
  t.c_cflag |= *size | *parity | *stop | speed | (speed << IBSHIFT);
  t.c_ispeed = settings.baudRate;
  t.c_ospeed = settings.baudRate;
  if (::ioctl(fd_, TCSETS2, &t) != 0) return PortOutcome::ofErrno(errno);
  // Drivers quietly adjust what they cannot do (a pseudo-terminal keeps 8 bits
  // and no parity), so success means the line now is what was asked for.
  LineSettings actual{};
  if (getLineSettings(actual).ok() && closeEnough(actual.baudRate, settings.baudRate) &&
      actual.byteSize == settings.byteSize && actual.parity == settings.parity &&
      actual.stopBits == settings.stopBits) {
    return {};
  }
  ::ioctl(fd_, TCSETS2, &before);  // a refused change leaves the line as it was
  return unsupported(settings);
}

PortOutcome TtyPort::purge(std::uint32_t actions) {
  if ((actions & ~kPurgeAll) != 0) {
    return PortOutcome::failure(PortError::Unsupported, "unknown purge actions");
  }
  if (actions & kPurgeRxAbort) {
    abortCount_.fetch_add(1);
    wake();
  }
  // Nothing here writes, so there is no write in progress to abort.
  if ((actions & kPurgeRxClear) && ::ioctl(fd_, TCFLSH, TCIFLUSH) != 0) {
    return PortOutcome::ofErrno(errno);
  }
  if ((actions & kPurgeTxClear) && ::ioctl(fd_, TCFLSH, TCOFLUSH) != 0) {
    return PortOutcome::ofErrno(errno);
  }
  return {};
}

// Exclusivity rests on flock, which holds for root as well, and lasts until the
// last descriptor of this open goes: an exclusive open takes LOCK_EX, read
// sharing LOCK_SH, so sharers coexist and neither kind gets in beside an
// exclusive holder. TIOCEXCL also keeps out programs that do not lock (root
// excepted). Other programs' descriptors, lock files and exclusive mode are
// the claim's.
class TtyKind final : public TransportKind {
 public:
  explicit TtyKind(std::filesystem::path lockDir) : lockDir_(std::move(lockDir)) {}

  bool serves(std::string_view /*path*/) const override { return true; }

  std::shared_ptr<SerialTransport> open(const std::string& path, bool exclusive,
                                        OpenFailure& why) override {
    auto claim = DeviceClaim::open(path, exclusive, lockDir_, why);
    if (!claim) return nullptr;
    if (!tty::makeRaw(claim->fd())) {
      why = OpenFailure::of(OpenError::Failed, path, errno);
      return nullptr;
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
      why = OpenFailure::of(OpenError::Failed, path, errno);
      return nullptr;
    }
    return std::make_shared<TtyPort>(std::move(claim), wakeFd);
  }

  OpenFailure check(const std::string& path) override { return DeviceClaim::check(path, lockDir_); }

 private:
  const std::filesystem::path lockDir_;
};

}  // namespace

std::unique_ptr<TransportKind> ttyTransport(std::filesystem::path lockDir) {
  return std::make_unique<TtyKind>(std::move(lockDir));
}

}  // namespace veltrana::platform

#include "platform/linux/serial_linux.h"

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

#include "platform/linux/read_limits.h"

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

}  // namespace

// One open device. Its descriptor lives as long as the last user, so close()
// can run while a read is still on its way out.
class LinuxSerialPorts::OpenPort {
 public:
  OpenPort(std::unique_ptr<DeviceClaim> claim, int wakeFd)
      : claim_(std::move(claim)), fd_(claim_->fd()), wakeFd_(wakeFd) {
    timeouts_ = kDefaultTimeouts;
  }
  ~OpenPort() { ::close(wakeFd_); }
  OpenPort(const OpenPort&) = delete;
  OpenPort& operator=(const OpenPort&) = delete;

  int fd() const { return fd_; }

  Timeouts timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }
  void setTimeouts(const Timeouts& timeouts) {
    std::lock_guard lock(mutex_);
    timeouts_ = timeouts;
  }

  // Ends the read in progress, if any; a later read is not affected.
  void abortRead() {
    abortCount_.fetch_add(1);
    wake();
  }
  void markClosed() {
    closed_.store(true);
    wake();
  }

  bool read(std::span<std::uint8_t> buffer, std::size_t& bytesRead, const std::stop_token& stop);

 private:
  enum class Wait { Data, TimedOut, Woken, Gone };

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
  Timeouts timeouts_;
  std::atomic<std::uint64_t> abortCount_{0};
  std::atomic<bool> closed_{false};
};

LinuxSerialPorts::OpenPort::Wait LinuxSerialPorts::OpenPort::waitForData(int timeoutMs) {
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

bool LinuxSerialPorts::OpenPort::read(std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                                      const std::stop_token& stop) {
  bytesRead = 0;
  const auto limits = reading::limitsFor(timeouts(), buffer.size(), kLongestReadMs);
  const auto start = std::chrono::steady_clock::now();
  const SteadyTime totalDeadline = start + limits.total;
  std::optional<SteadyTime> intervalDeadline;
  const std::uint64_t abortsAtStart = abortCount_.load();
  std::stop_callback onStop(stop, [this] { wake(); });

  while (bytesRead < buffer.size()) {
    if (closed_.load() || stop.stop_requested() || abortCount_.load() != abortsAtStart) {
      return false;
    }
    const ssize_t got = ::read(fd_, buffer.data() + bytesRead, buffer.size() - bytesRead);
    if (got > 0) {
      bytesRead += static_cast<std::size_t>(got);
      if (limits.anyByteEnds) return true;
      if (limits.interval) intervalDeadline = std::chrono::steady_clock::now() + *limits.interval;
      continue;
    }
    if (got == 0) return false;  // hung up: the other end is gone
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;  // EIO and the like: the device went away
    if (limits.returnAtOnce) return true;

    SteadyTime deadline = totalDeadline;
    if (intervalDeadline && *intervalDeadline < deadline) deadline = *intervalDeadline;
    const int waitMs = reading::millisecondsUntil(deadline);
    if (waitMs == 0) return true;  // time-outs expired: a successful short read
    switch (waitForData(waitMs)) {
      case Wait::Data:
      case Wait::Woken:  // the checks at the top of the loop decide
        break;
      case Wait::TimedOut:
        if (std::chrono::steady_clock::now() >= deadline) return true;
        break;
      case Wait::Gone:
        return false;
    }
  }
  return true;
}

LinuxSerialPorts::LinuxSerialPorts(const DeviceTable& devices, std::filesystem::path lockDir)
    : devices_(devices), lockDir_(std::move(lockDir)) {}

LinuxSerialPorts::~LinuxSerialPorts() { handles_.closeAll(); }

namespace {

// errno-like: what the last open on this thread met.
thread_local OpenFailure lastFailure;

PortHandle refuse(OpenFailure why) {
  lastFailure = std::move(why);
  return kInvalidPort;
}

}  // namespace

// Exclusivity rests on flock, which holds for root as well, and lasts until the
// last descriptor of this open goes: share mode 0 takes LOCK_EX, read sharing
// LOCK_SH, so sharers coexist and neither kind gets in beside an exclusive
// holder. TIOCEXCL also keeps out programs that do not lock (root excepted).
// Other programs' descriptors, lock files and exclusive mode are the claim's.
PortHandle LinuxSerialPorts::open(std::u16string_view deviceName, std::uint32_t shareMode,
                                  std::uint32_t /*attributes*/) {
  lastFailure = {};
  if (shareMode != kShareExclusive && shareMode != kShareRead) {
    return refuse(OpenFailure::of(OpenError::Failed, {}, EINVAL));
  }
  const auto path = devices_.resolve(deviceName);
  if (!path) return refuse(OpenFailure::of(OpenError::UnknownName));
  if (const auto endpoint = gpsdEndpointOf(*path)) {
    // A device that names gpsd's stream rather than a tty.
    auto stream = GpsdStream::open(*endpoint);
    if (!stream) return refuse(OpenFailure::of(OpenError::Missing, *path));
    const PortHandle handle = handles_.add(std::move(stream));
    return handle != kInvalidPort ? handle : refuse(OpenFailure::of(OpenError::Missing, *path));
  }
  OpenFailure why;
  auto claim = DeviceClaim::open(*path, shareMode == kShareExclusive, lockDir_, why);
  if (!claim) return refuse(std::move(why));
  if (!tty::makeRaw(claim->fd())) return refuse(OpenFailure::of(OpenError::Failed, *path, errno));
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) return refuse(OpenFailure::of(OpenError::Failed, *path, errno));
  return handles_.add(std::make_shared<OpenPort>(std::move(claim), wakeFd));
}

OpenFailure LinuxSerialPorts::lastOpenFailure() const { return lastFailure; }

OpenFailure LinuxSerialPorts::checkOpen(std::u16string_view deviceName) {
  const auto path = devices_.resolve(deviceName);
  if (!path) return OpenFailure::of(OpenError::UnknownName);
  if (const auto endpoint = gpsdEndpointOf(*path)) {
    const auto limit = GpsdStream::kConnectLimit;
    if (gpsdAnswers(*endpoint, limit, limit)) return {};
    return OpenFailure::of(OpenError::Missing, *path);
  }
  return DeviceClaim::check(*path, lockDir_);
}

std::string LinuxSerialPorts::devicePath(std::u16string_view deviceName) const {
  return devices_.resolve(deviceName).value_or("");
}

// A read in progress lets go of a closed port; its last owner closes the
// descriptor or hangs up on gpsd.
bool LinuxSerialPorts::close(PortHandle port) { return handles_.close(port); }

bool LinuxSerialPorts::getLineSettings(PortHandle port, LineSettings& settings) {
  if (auto stream = findStream(port)) {
    settings = stream->lineSettings();
    return true;
  }
  auto open = find(port);
  termios2 t{};
  if (!open || ::ioctl(open->fd(), TCGETS2, &t) != 0) return false;
  settings.baudRate = t.c_ospeed;
  settings.byteSize = byteSizeOf(t.c_cflag);
  settings.parity = parityOf(t.c_cflag);
  settings.stopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
  return true;
}

bool LinuxSerialPorts::setLineSettings(PortHandle port, const LineSettings& settings) {
  if (auto stream = findStream(port)) {
    stream->setLineSettings(settings);
    return true;
  }
  auto open = find(port);
  const auto size = byteSizeFlag(settings.byteSize);
  const auto parity = parityFlags(settings.parity);
  const auto stop = stopBitsFlag(settings.stopBits);
  if (!open || !size || !parity || !stop || settings.baudRate == 0) return false;
  termios2 before{};
  if (::ioctl(open->fd(), TCGETS2, &before) != 0) return false;
  termios2 t = before;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
  const tcflag_t speed = speedCode(settings.baudRate);
  t.c_cflag |= *size | *parity | *stop | speed | (speed << IBSHIFT);
  t.c_ispeed = settings.baudRate;
  t.c_ospeed = settings.baudRate;
  if (::ioctl(open->fd(), TCSETS2, &t) != 0) return false;
  // Drivers quietly adjust what they cannot do (a pseudo-terminal keeps 8 bits
  // and no parity), so success means the line now is what was asked for.
  LineSettings actual{};
  if (getLineSettings(port, actual) && closeEnough(actual.baudRate, settings.baudRate) &&
      actual.byteSize == settings.byteSize && actual.parity == settings.parity &&
      actual.stopBits == settings.stopBits) {
    return true;
  }
  ::ioctl(open->fd(), TCSETS2, &before);  // a refused change leaves the line as it was
  return false;
}

bool LinuxSerialPorts::setTimeouts(PortHandle port, const Timeouts& timeouts) {
  if (auto stream = findStream(port)) {
    stream->setTimeouts(timeouts);
    return true;
  }
  auto open = find(port);
  if (!open) return false;
  open->setTimeouts(timeouts);
  return true;
}

bool LinuxSerialPorts::purge(PortHandle port, std::uint32_t actions) {
  if (auto stream = findStream(port)) return stream->purge(actions);
  auto open = find(port);
  if (!open || (actions & ~kPurgeAll) != 0) return false;
  if (actions & kPurgeRxAbort) open->abortRead();
  // Nothing here writes, so there is no write in progress to abort.
  bool ok = true;
  if (actions & kPurgeRxClear) ok = ::ioctl(open->fd(), TCFLSH, TCIFLUSH) == 0 && ok;
  if (actions & kPurgeTxClear) ok = ::ioctl(open->fd(), TCFLSH, TCOFLUSH) == 0 && ok;
  return ok;
}

bool LinuxSerialPorts::read(PortHandle port, std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                            std::stop_token stop) {
  bytesRead = 0;
  if (auto stream = findStream(port))
    return buffer.empty() || stream->read(buffer, bytesRead, stop);
  auto open = find(port);
  if (!open) return false;
  if (buffer.empty()) return true;
  return open->read(buffer, bytesRead, stop);
}

}  // namespace veltrana::platform

#include "platform/win32/serial_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "platform/text.h"
#include "platform/win32/stop_wait.h"

namespace veltrana::platform {
namespace {

constexpr std::uint32_t kMaxValue = std::numeric_limits<std::uint32_t>::max();

// A UART may only come close to an odd rate; within 2 % it still talks.
bool closeEnough(std::uint32_t actual, std::uint32_t wanted) {
  return std::abs(static_cast<double>(actual) - wanted) <= wanted * 0.02;
}

// Binary transfer, no flow control and no character handling: what a GPS
// receiver's line needs, whatever the driver had before.
void makeRaw(DCB& dcb) {
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
}

// The longest a read may wait before we end it ourselves; nullopt when the
// port's own time-outs always end it.
std::optional<DWORD> ownLimit(const Timeouts& t) {
  if (t.readInterval == kMaxValue && t.readTotalMultiplier == 0 && t.readTotalConstant == 0) {
    return std::nullopt;  // returns at once
  }
  if (t.readTotalMultiplier == 0 && t.readTotalConstant == 0) {
    return Win32SerialPorts::kLongestReadMs;
  }
  return std::nullopt;
}

}  // namespace

// One open device. Its handle lives as long as the last user, so close() can
// run while a read is still on its way out.
class Win32SerialPorts::OpenPort {
 public:
  explicit OpenPort(HANDLE handle) : handle_(handle) {}
  ~OpenPort() { ::CloseHandle(handle_); }
  OpenPort(const OpenPort&) = delete;
  OpenPort& operator=(const OpenPort&) = delete;

  HANDLE handle() const { return handle_; }
  void setTimeouts(const Timeouts& timeouts) { ownLimit_.store(ownLimit(timeouts).value_or(0)); }
  // Ends the read in progress, if any; a later read is not affected. Wine's
  // PurgeComm leaves a pending read alone, so the read is cancelled by name.
  void abortRead() {
    std::lock_guard lock(mutex_);
    if (pending_ != nullptr) ::CancelIoEx(handle_, pending_);
  }
  // Ends the read in progress and every later one.
  void markClosed() {
    closed_.store(true);
    abortRead();
  }
  bool read(std::span<std::uint8_t> buffer, std::size_t& bytesRead, const std::stop_token& stop);

 private:
  bool finish(OVERLAPPED& overlapped, DWORD& got, const std::stop_token& stop);

  HANDLE handle_;
  std::atomic<DWORD> ownLimit_{0};  // 0: the port's time-outs end every read
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  OVERLAPPED* pending_ = nullptr;  // the read in progress
};

// Waits for a pending read; stop, close or purge cancel it.
bool Win32SerialPorts::OpenPort::finish(OVERLAPPED& overlapped, DWORD& got,
                                        const std::stop_token& stop) {
  {
    std::lock_guard lock(mutex_);
    pending_ = &overlapped;
  }
  bool timedOut = false;
  if (closed_.load()) abortRead();
  const DWORD limit = ownLimit_.load();
  switch (waitUnlessStopped(overlapped.hEvent, limit == 0 ? INFINITE : limit, stop)) {
    case StopWait::TimedOut:
      timedOut = ::CancelIoEx(handle_, &overlapped) != 0;
      break;
    case StopWait::Stopped:
      abortRead();
      break;
    case StopWait::Signalled:
      break;
  }
  bool ok = ::GetOverlappedResult(handle_, &overlapped, &got, TRUE) != 0;
  const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  // Our own limit ended it, or Wine reports the port's time-out as an error
  // (Windows does not): either way a short read like any time-out.
  if ((timedOut && error == ERROR_OPERATION_ABORTED) || error == ERROR_TIMEOUT) ok = true;
  std::lock_guard lock(mutex_);
  pending_ = nullptr;
  return ok;
}

bool Win32SerialPorts::OpenPort::read(std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                                      const std::stop_token& stop) {
  bytesRead = 0;
  if (closed_.load() || stop.stop_requested()) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return false;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kMaxValue));
  DWORD got = 0;
  bool ok = ::ReadFile(handle_, buffer.data(), wanted, &got, &overlapped) != 0;
  if (!ok && ::GetLastError() == ERROR_IO_PENDING) ok = finish(overlapped, got, stop);
  ::CloseHandle(overlapped.hEvent);
  bytesRead = got;
  return ok && !closed_.load() && !stop.stop_requested();
}

Win32SerialPorts::Win32SerialPorts(const DeviceTable& devices) : devices_(devices) {}

Win32SerialPorts::~Win32SerialPorts() { handles_.closeAll(); }

PortHandle Win32SerialPorts::open(std::u16string_view deviceName, std::uint32_t shareMode,
                                  std::uint32_t /*attributes*/) {
  if (shareMode != kShareExclusive && shareMode != kShareRead) return kInvalidPort;
  const auto path = devices_.resolve(deviceName);
  if (!path) return kInvalidPort;
  const std::u16string widePath = utf8ToUtf16(*path);
  HANDLE handle =
      ::CreateFileW(reinterpret_cast<const wchar_t*>(widePath.c_str()),
                    GENERIC_READ | GENERIC_WRITE, shareMode == kShareRead ? FILE_SHARE_READ : 0,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kInvalidPort;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (::GetFileType(handle) != FILE_TYPE_CHAR || !::GetCommState(handle, &dcb)) {
    ::CloseHandle(handle);
    return kInvalidPort;
  }
  makeRaw(dcb);
  COMMTIMEOUTS defaults{0, 0, 1000, 0, 0};  // no read waits for ever
  if (!::SetCommState(handle, &dcb) || !::SetCommTimeouts(handle, &defaults)) {
    ::CloseHandle(handle);
    return kInvalidPort;
  }
  return handles_.add(std::make_shared<OpenPort>(handle));
}

// A read in progress lets go of a closed port; its last owner closes it.
bool Win32SerialPorts::close(PortHandle port) { return handles_.close(port); }

bool Win32SerialPorts::getLineSettings(PortHandle port, LineSettings& settings) {
  auto open = find(port);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!open || !::GetCommState(open->handle(), &dcb)) return false;
  // The DCB's parity and stop-bit codes are the ones LineSettings uses.
  settings.baudRate = dcb.BaudRate;
  settings.byteSize = dcb.ByteSize;
  settings.parity = dcb.Parity;
  settings.stopBits = dcb.StopBits;
  return true;
}

bool Win32SerialPorts::setLineSettings(PortHandle port, const LineSettings& settings) {
  auto open = find(port);
  if (!open || settings.baudRate == 0 || settings.byteSize < 5 || settings.byteSize > 8 ||
      settings.parity > 2 || settings.stopBits > 2) {
    return false;
  }
  DCB before{};
  before.DCBlength = sizeof before;
  if (!::GetCommState(open->handle(), &before)) return false;
  DCB dcb = before;
  dcb.BaudRate = settings.baudRate;
  dcb.ByteSize = settings.byteSize;
  dcb.Parity = settings.parity;
  dcb.fParity = settings.parity != NOPARITY;
  dcb.StopBits = settings.stopBits;
  if (!::SetCommState(open->handle(), &dcb)) return false;
  // Drivers may quietly adjust what they cannot do, so success means the line
  // now is what was asked for.
  LineSettings actual{};
  if (getLineSettings(port, actual) && closeEnough(actual.baudRate, settings.baudRate) &&
      actual.byteSize == settings.byteSize && actual.parity == settings.parity &&
      actual.stopBits == settings.stopBits) {
    return true;
  }
  ::SetCommState(open->handle(), &before);  // a refused change leaves the line as it was
  return false;
}

bool Win32SerialPorts::setTimeouts(PortHandle port, const Timeouts& timeouts) {
  auto open = find(port);
  if (!open) return false;
  COMMTIMEOUTS native{timeouts.readInterval, timeouts.readTotalMultiplier,
                      timeouts.readTotalConstant, timeouts.writeTotalMultiplier,
                      timeouts.writeTotalConstant};
  if (!::SetCommTimeouts(open->handle(), &native)) return false;
  open->setTimeouts(timeouts);
  return true;
}

bool Win32SerialPorts::purge(PortHandle port, std::uint32_t actions) {
  auto open = find(port);
  if (!open || (actions & ~kPurgeAll) != 0) return false;
  if (actions & kPurgeRxAbort) open->abortRead();
  // The purge flags are PurgeComm's own values.
  return actions == 0 || ::PurgeComm(open->handle(), actions) != 0;
}

bool Win32SerialPorts::read(PortHandle port, std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                            std::stop_token stop) {
  bytesRead = 0;
  auto open = find(port);
  if (!open) return false;
  if (buffer.empty()) return true;
  return open->read(buffer, bytesRead, stop);
}

}  // namespace veltrana::platform

#include "platform/win32/com_port_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "platform/text.h"
#include "platform/win32/stop_wait.h"
#include "platform/win32/system_message.h"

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
    return com::kLongestReadMs;
  }
  return std::nullopt;
}

PortOutcome lastError() {
  const DWORD code = ::GetLastError();
  return PortOutcome::failure(PortError::Failed, systemMessage(code), static_cast<int>(code));
}

PortOutcome unsupported() {
  return PortOutcome::failure(PortError::Unsupported, "the line cannot take these settings");
}

// One open COM port. Its handle lives as long as the last user, so a close
// can run while a read is still on its way out.
class ComPort final : public SerialTransport {
 public:
  explicit ComPort(HANDLE handle) : handle_(handle) {}
  ~ComPort() override { ::CloseHandle(handle_); }
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  PortOutcome getLineSettings(LineSettings& settings) override;
  PortOutcome setLineSettings(const LineSettings& settings) override;
  PortOutcome setTimeouts(const Timeouts& timeouts) override;
  PortOutcome purge(std::uint32_t actions) override;
  PortOutcome read(std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                   const std::stop_token& stop) override;
  // Ends the read in progress and every later one.
  void markClosed() override {
    closed_.store(true);
    abortRead();
  }

 private:
  // Ends the read in progress, if any; a later read is not affected. Wine's
  // PurgeComm leaves a pending read alone, so the read is cancelled by name.
  void abortRead() {
    std::lock_guard lock(mutex_);
    if (pending_ != nullptr) ::CancelIoEx(handle_, pending_);
  }
  bool finish(OVERLAPPED& overlapped, DWORD& got, const std::stop_token& stop);

  HANDLE handle_;
  std::atomic<DWORD> ownLimit_{0};  // 0: the port's time-outs end every read
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  OVERLAPPED* pending_ = nullptr;  // the read in progress
};

// Waits for a pending read; stop, close or purge cancel it.
bool ComPort::finish(OVERLAPPED& overlapped, DWORD& got, const std::stop_token& stop) {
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
  if (!ok) ::SetLastError(error);
  return ok;
}

PortOutcome ComPort::read(std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                          const std::stop_token& stop) {
  bytesRead = 0;
  if (closed_.load() || stop.stop_requested()) return PortOutcome::interrupted();
  OVERLAPPED overlapped{};
  overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return lastError();
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kMaxValue));
  DWORD got = 0;
  bool ok = ::ReadFile(handle_, buffer.data(), wanted, &got, &overlapped) != 0;
  if (!ok && ::GetLastError() == ERROR_IO_PENDING) ok = finish(overlapped, got, stop);
  const PortOutcome failed = ok ? PortOutcome{} : lastError();
  ::CloseHandle(overlapped.hEvent);
  bytesRead = got;
  if (closed_.load() || stop.stop_requested()) return PortOutcome::interrupted();
  if (!ok && failed.code == ERROR_OPERATION_ABORTED) return PortOutcome::interrupted();
  return failed;
}

PortOutcome ComPort::getLineSettings(LineSettings& settings) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(handle_, &dcb)) return lastError();
  // The DCB's parity and stop-bit codes are the ones LineSettings uses.
  settings.baudRate = dcb.BaudRate;
  settings.byteSize = dcb.ByteSize;
  settings.parity = dcb.Parity;
  settings.stopBits = dcb.StopBits;
  return {};
}

PortOutcome ComPort::setLineSettings(const LineSettings& settings) {
  if (settings.baudRate == 0 || settings.byteSize < 5 || settings.byteSize > 8 ||
      settings.parity > 2 || settings.stopBits > 2) {
    return unsupported();
  }
  DCB before{};
  before.DCBlength = sizeof before;
  if (!::GetCommState(handle_, &before)) return lastError();
  DCB dcb = before;
  dcb.BaudRate = settings.baudRate;
  dcb.ByteSize = settings.byteSize;
  dcb.Parity = settings.parity;
  dcb.fParity = settings.parity != NOPARITY;
  dcb.StopBits = settings.stopBits;
  if (!::SetCommState(handle_, &dcb)) return unsupported();
  // Drivers may quietly adjust what they cannot do, so success means the line
  // now is what was asked for.
  LineSettings actual{};
  if (getLineSettings(actual).ok() && closeEnough(actual.baudRate, settings.baudRate) &&
      actual.byteSize == settings.byteSize && actual.parity == settings.parity &&
      actual.stopBits == settings.stopBits) {
    return {};
  }
  ::SetCommState(handle_, &before);  // a refused change leaves the line as it was
  return unsupported();
}

PortOutcome ComPort::setTimeouts(const Timeouts& timeouts) {
  COMMTIMEOUTS native{timeouts.readInterval, timeouts.readTotalMultiplier,
                      timeouts.readTotalConstant, timeouts.writeTotalMultiplier,
                      timeouts.writeTotalConstant};
  if (!::SetCommTimeouts(handle_, &native)) return lastError();
  ownLimit_.store(ownLimit(timeouts).value_or(0));
  return {};
}

PortOutcome ComPort::purge(std::uint32_t actions) {
  if ((actions & ~kPurgeAll) != 0) {
    return PortOutcome::failure(PortError::Unsupported, "unknown purge actions");
  }
  if (actions & kPurgeRxAbort) abortRead();
  // The purge flags are PurgeComm's own values.
  if (actions != 0 && !::PurgeComm(handle_, actions)) return lastError();
  return {};
}

OpenFailure openFailure(const std::string& path) {
  const DWORD code = ::GetLastError();
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return OpenFailure::of(OpenError::Missing, path, static_cast<int>(code));
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return OpenFailure::of(OpenError::InUse, path, static_cast<int>(code));
    default:
      return OpenFailure::of(OpenError::Failed, path, static_cast<int>(code));
  }
}

class ComKind final : public TransportKind {
 public:
  bool serves(std::string_view /*path*/) const override { return true; }

  std::shared_ptr<SerialTransport> open(const std::string& path, bool exclusive,
                                        OpenFailure& why) override {
    const std::u16string widePath = utf8ToUtf16(path);
    HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t*>(widePath.c_str()),
                                  GENERIC_READ | GENERIC_WRITE, exclusive ? 0 : FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      why = openFailure(path);
      return nullptr;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetFileType(handle) != FILE_TYPE_CHAR || !::GetCommState(handle, &dcb)) {
      ::CloseHandle(handle);
      why = OpenFailure::of(OpenError::NotATerminal, path);
      return nullptr;
    }
    makeRaw(dcb);
    COMMTIMEOUTS defaults{0, 0, 1000, 0, 0};  // no read waits for ever
    if (!::SetCommState(handle, &dcb) || !::SetCommTimeouts(handle, &defaults)) {
      why = openFailure(path);
      ::CloseHandle(handle);
      return nullptr;
    }
    return std::make_shared<ComPort>(handle);
  }

  // Opened and let go at once: a COM port is held by one program at a time.
  OpenFailure check(const std::string& path) override {
    const std::u16string widePath = utf8ToUtf16(path);
    HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t*>(widePath.c_str()),
                                  GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return openFailure(path);
    const bool serial = ::GetFileType(handle) == FILE_TYPE_CHAR;
    ::CloseHandle(handle);
    return serial ? OpenFailure{} : OpenFailure::of(OpenError::NotATerminal, path);
  }
};

}  // namespace

std::unique_ptr<TransportKind> comTransport() { return std::make_unique<ComKind>(); }

}  // namespace veltrana::platform

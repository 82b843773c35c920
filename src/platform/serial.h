#pragma once
// Serial ports opened by device name ("COM4:"), in the shape the discovery and
// the reader expect: line settings, millisecond time-outs, purge, bounded reads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace veltrana::platform {

using PortHandle = int;
inline constexpr PortHandle kInvalidPort = -1;

// Share modes of an open: 0 keeps every other opener out, 1 lets readers share.
inline constexpr std::uint32_t kShareExclusive = 0;
inline constexpr std::uint32_t kShareRead = 1;

// Flags and attributes of an open, as the handheld passed them. They change
// nothing: no implementation acts on them. They stay because they tell a
// probe's open from the others in a call log (FakeSerialPorts' "attr=4").
inline constexpr std::uint32_t kProbeOpenAttributes = 4;  // the system-file attribute
inline constexpr std::uint32_t kPlainOpenAttributes = 0;

// Purge actions; they combine.
inline constexpr std::uint32_t kPurgeTxAbort = 0x1;
inline constexpr std::uint32_t kPurgeRxAbort = 0x2;
inline constexpr std::uint32_t kPurgeTxClear = 0x4;
inline constexpr std::uint32_t kPurgeRxClear = 0x8;
inline constexpr std::uint32_t kPurgeAll = 0xF;

struct LineSettings {
  std::uint32_t baudRate = 0;
  std::uint8_t byteSize = 8;
  std::uint8_t parity = 0;    // 0 none, 1 odd, 2 even
  std::uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
};

// The line NMEA receivers speak: 8 data bits, no parity, one stop bit.
constexpr LineSettings eightNoneOne(std::uint32_t baudRate) {
  return {.baudRate = baudRate, .byteSize = 8, .parity = 0, .stopBits = 0};
}

// Milliseconds. A read returns when the gap between two bytes exceeds
// readInterval, or when readTotalMultiplier * requested + readTotalConstant
// has passed since it began, or when the buffer is full. Zero disables a limit.
struct Timeouts {
  std::uint32_t readInterval = 0;
  std::uint32_t readTotalMultiplier = 0;
  std::uint32_t readTotalConstant = 0;
  std::uint32_t writeTotalMultiplier = 0;
  std::uint32_t writeTotalConstant = 0;
};

// Why an open failed, for the user: errno-like, with who holds the device.
enum class OpenError {
  None,
  UnknownName,       // no device is known by that name
  Missing,           // the name maps to a path that does not exist (unplugged)
  PermissionDenied,  // the user may not open the device
  InUse,             // another program has the device open
  Locked,            // a lock file names a live program
  Exclusive,         // the device is in exclusive mode
  NotATerminal,      // not a serial line
  // A port across the network (gpsd's stream):
  NotResolved,  // the host name has no address
  Refused,      // the host answered that nothing listens on that port
  TimedOut,     // no answer in time: the host is down or a firewall drops it
  Closed,       // the service hung up before it greeted us
  NotGpsd,      // something else answered: no gpsd VERSION line
  Failed,       // any other error; code (and reason, when set) tell which
};

struct OpenFailure {
  OpenError error = OpenError::None;
  int code = 0;       // the system's error number, when there is one
  std::string path;   // what the name resolved to
  int holderPid = 0;  // InUse, Locked: 0 when unknown
  std::string holderProgram;
  std::string group;     // PermissionDenied: the group that owns the device
  std::string lockFile;  // Locked
  std::string reason;    // Failed: the system's sentence when code is not an errno

  static OpenFailure of(OpenError error, std::string path = {}, int code = 0) {
    OpenFailure failure;
    failure.error = error;
    failure.path = std::move(path);
    failure.code = code;
    return failure;
  }
  bool failed() const { return error != OpenError::None; }
};

// "permission denied on /dev/ttyUSB0 (group dialout: ...)", "in use by PID 812 (gpsd)"...
std::string describeOpenFailure(const OpenFailure& failure);

// What a call on an open port met, as OpenFailure tells it for an open: a
// kind, the system's error number when there is one, and a sentence a user
// can act on ("Input/output error", "gpsd closed the connection").
enum class PortError {
  None,
  Interrupted,  // a stop, an aborting purge or a close ended the read: no fault of the port
  NotOpen,      // the handle names no open port
  Unsupported,  // the line cannot take these settings, or the call's arguments are bad
  Failed,       // the device or the system failed
};

struct PortOutcome {
  PortError error = PortError::None;
  int code = 0;  // errno, or GetLastError() on Windows; 0 when there is none
  std::string reason;

  static PortOutcome failure(PortError error, std::string reason, int code = 0) {
    PortOutcome outcome;
    outcome.error = error;
    outcome.reason = std::move(reason);
    outcome.code = code;
    return outcome;
  }
  static PortOutcome interrupted() { return failure(PortError::Interrupted, {}); }
  static PortOutcome notOpen() { return failure(PortError::NotOpen, "the port is not open"); }
  // Failed, with the system's sentence for errno code.
  static PortOutcome ofErrno(int code);

  bool ok() const { return error == PortError::None; }
  explicit operator bool() const { return ok(); }
};

// What stands behind a device name, for the user: its path, or "gpsd at
// HOST:PORT" for the gpsd stream (the device table's "gpsd://HOST:PORT").
std::string describeDevicePath(std::string_view path);

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;

  // The name resolves through the device table; an unknown name does not open.
  // attributes is one of the values above and changes nothing.
  virtual PortHandle open(std::u16string_view deviceName, std::uint32_t shareMode,
                          std::uint32_t attributes) = 0;
  virtual bool close(PortHandle port) = 0;
  // The calls on an open port say what they met; a handle that names no
  // open port gives NotOpen.
  virtual PortOutcome getLineSettings(PortHandle port, LineSettings& settings) = 0;
  virtual PortOutcome setLineSettings(PortHandle port, const LineSettings& settings) = 0;
  virtual PortOutcome setTimeouts(PortHandle port, const Timeouts& timeouts) = 0;
  virtual PortOutcome purge(PortHandle port, std::uint32_t actions) = 0;
  // Blocks until buffer.size() bytes arrived, the time-outs expired, the device
  // went away or stop was requested. bytesRead tells how many arrived, also
  // when the outcome is a failure.
  virtual PortOutcome read(PortHandle port, std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                           std::stop_token stop = {}) = 0;

  // Why the last open on this thread failed; error None after a success.
  virtual OpenFailure lastOpenFailure() const { return {}; }
  // Whether the name would open now, found without configuring or keeping it.
  virtual OpenFailure checkOpen(std::u16string_view /*deviceName*/) { return {}; }
  // The device a name opens; empty when the name is unknown.
  virtual std::string devicePath(std::u16string_view /*deviceName*/) const { return {}; }
};

}  // namespace veltrana::platform

// nmea-read DEVICE_PATH|FILE|- [--baud N] [--log FILE] [--seconds N] [--json]
// Reads a receiver through the real reader thread and prints the link state
// every 300 ms; or replays a capture through the same decoding.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device_table.h"
#include "platform/linux/clock_linux.h"
#include "platform/linux/files_linux.h"
#include "platform/linux/serial_linux.h"
#include "platform/linux/system_linux.h"
#include "platform/text.h"
#include "receiver/gnss_json.h"
#include "receiver/nmea_input.h"
#include "receiver/receiver_context.h"

namespace veltrana {
namespace {

// The path from the command line enters the table under this name.
constexpr std::u16string_view kDeviceName = u"COM1:";
constexpr long kStatusPeriodMs = 300;
// Short enough that a silent line is noticed within a few seconds.
constexpr platform::Timeouts kReadTimeouts{.readInterval = 200, .readTotalConstant = 1000};

// No seconds means no limit, which differs from 0: that prints one status line, unless --json is
// given, and stops.
struct ReadOptions {
  std::string device;
  std::uint32_t baud = 4800;
  std::string logFile;
  std::optional<double> seconds;
  bool json = false;
  bool help = false;
};

const char* const kUsage =
    "Usage: nmea-read [OPTION]... DEVICE_PATH|FILE|-\n"
    "Reads NMEA from the device and prints link=<status> bad=<0|1> lat=<deg> lon=<deg>\n"
    "every 300 ms until interrupted or the seconds are up. link: 0 nothing yet,\n"
    "1 receiving, 2 stalled; bad=1 while the last framed sentence failed its checksum.\n"
    "A regular FILE (a capture, or a raw log of the viewer) or - (standard input) is\n"
    "replayed instead, as fast as it reads, with one line after every valid sentence.\n"
    "\n"
    "Options:\n"
    "  --baud N      line speed (default 4800)\n"
    "  --log FILE    append every valid sentence to FILE (UTF-16, as the viewer logs)\n"
    "  --seconds N   stop after N seconds\n"
    "  --json        after every valid sentence print the decoded state as one JSON\n"
    "                object (see veltrana --help, --json) instead of the status line\n"
    "  -h, --help    show this help and exit\n"
    "\n"
    "Exit status:\n"
    "  0  interrupted, the seconds were up, or the file was read to its end\n"
    "  1  the device or the file could not be opened or read\n"
    "  2  the command line was not understood\n";

// Accepts the text only if all of it is a number that fits the type. For the unsigned 32-bit baud
// rate "4800x", "-1" and "5000000000" are all refused.
template <typename Number>
bool parseNumber(const std::string& text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<ReadOptions> parseArguments(const std::vector<std::string>& arguments,
                                          std::string& error) {
  ReadOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (argument == "--baud" || argument == "--log" || argument == "--seconds") {
      if (!hasValue) {
        error = argument + " needs a value";
        return std::nullopt;
      }
      // The next argument is taken as the value whatever it looks like, so "--log --json" logs to
      // a file named "--json".
      const std::string& value = arguments[++i];
      double seconds = 0.0;
      bool ok = true;
      if (argument == "--baud") {
        ok = parseNumber(value, options.baud) && options.baud > 0;
      } else if (argument == "--log") {
        ok = !value.empty();
        options.logFile = value;
      } else {
        ok = parseNumber(value, seconds) && std::isfinite(seconds) && seconds >= 0.0 &&
             seconds <= static_cast<double>(platform::kLongestRun.count());
        options.seconds = seconds;
      }
      if (!ok) {
        error = "bad value for ";
        error.append(argument).append(": ").append(value);
        if (argument == "--seconds") {
          error += " (0 to " + std::to_string(platform::kLongestRun.count()) + ")";
        }
        return std::nullopt;
      }
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (!argument.empty() && (argument[0] != '-' || argument == "-") &&
               options.device.empty()) {
      // Only the first bare argument becomes the device. A second one falls through to the branch
      // below and is reported as unknown.
      options.device = argument;
    } else {
      error = "unknown argument: " + argument;
      return std::nullopt;
    }
  }
  // --help lifts the need for a device, but parsing has gone on past it, so a bad argument beside
  // it is still an error.
  if (options.device.empty() && !options.help) {
    error = "no device given";
    return std::nullopt;
  }
  return options;
}

// Owns the services that a ReceiverContext works with. The table is declared before the serial
// ports because they are built on a reference to it. roles() hands out pointers into this object,
// so it must outlive the context: both users declare it first, which destroys it last.
struct LinuxServices {
  platform::DeviceTable devices;
  platform::LinuxSerialPorts serial{devices};
  platform::SteadyClock clock;
  platform::LinuxFiles files;
  platform::LinuxSystem system;

  platform::Services roles() {
    platform::Services services;
    services.serial = &serial;
    services.clock = &clock;
    services.files = &files;
    services.system = &system;
    return services;
  }
};

// Opens and sets up the port; an error message when that fails.
std::optional<std::string> openPort(platform::SerialPorts& serial, const ReadOptions& options,
                                    platform::PortHandle& handle) {
  // The handle is passed back even when a later step fails, and the caller must then close it.
  // Only a failed open leaves kInvalidPort, with nothing to close.
  handle = serial.open(kDeviceName, platform::kShareExclusive, 0);
  if (handle == platform::kInvalidPort) {
    return "cannot open " + options.device + ": " +
           platform::describeOpenFailure(serial.lastOpenFailure());
  }
  if (const auto set = serial.setLineSettings(handle, platform::eightNoneOne(options.baud)); !set) {
    return "cannot set " + std::to_string(options.baud) + " baud on " + options.device + ": " +
           set.reason;
  }
  if (const auto set = serial.setTimeouts(handle, kReadTimeouts); !set) {
    return "cannot set time-outs on " + options.device + ": " + set.reason;
  }
  return std::nullopt;
}

void startReading(ReceiverContext& context, platform::PortHandle handle, std::uint32_t baud) {
  auto entry = std::make_unique<PortEntry>();
  entry->handle = handle;
  entry->deviceName = std::u16string(kDeviceName);
  entry->baud = static_cast<std::int32_t>(baud);
  useEightNoneOne(*entry);
  // The raw pointer is taken before the entry is moved. Moving a unique_ptr leaves the entry at
  // its address, so activePort stays valid for as long as portList keeps the entry.
  context.activePort = entry.get();
  context.portList = std::move(entry);
  context.receptionState = kReceptionStarted;
  context.setPortName(std::u16string(kDeviceName));
  context.baudRate = static_cast<std::int32_t>(baud);
  // Last, because the reader thread may look at the port and the state above as soon as it runs.
  context.startReader();
}

// After each sentence, on the thread that decoded it: the state at that point.
void printJson(const ReceiverContext& context) {
  std::puts(gnssJson(context.gnssUnderWay()).dump().c_str());
  // Flushed after every line, since output to a pipe or file is otherwise held back until a large
  // buffer fills.
  std::fflush(stdout);
}

void printStatus(const ReceiverContext& context) {
  // Fetched once, so latitude and longitude come from the same position even if the reader thread
  // stores a new one meanwhile.
  const Position position = context.position();
  std::printf("link=%d bad=%d lat=%f lon=%f\n", context.linkStatus.load(),
              context.badChecksumSeen.load() ? 1 : 0, position.latitude, position.longitude);
  std::fflush(stdout);
}

// Waits one status period; false once SIGINT or SIGTERM arrived.
bool waitPeriod(const sigset_t& stopSignals, long milliseconds) {
  // The nanosecond part must stay below one second: 1500 ms become 1 s and 500,000,000 ns.
  const timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
  // The call gives the signal's number, or -1 when the time is up. An interruption by some other
  // signal also gives -1 and looks like a full period, so the caller measures the time itself.
  // Both signals must already be blocked, or they would take their usual effect instead of waiting
  // here.
  return ::sigtimedwait(&stopSignals, nullptr, &timeout) < 0;
}

// A capture or log read through the decoders, no port and no pacing.
int replay(const ReadOptions& options) {
  LinuxServices services;
  ReceiverContext context(services.roles());
  if (!options.logFile.empty()) context.setLogging(platform::utf8ToUtf16(options.logFile));
  // Called on this thread during a replay, so each line shows the state right after the sentence
  // that led to it.
  context.setSentenceObserver([&](std::string_view) {
    if (options.json) {
      printJson(context);
    } else {
      printStatus(context);
    }
  });
  std::FILE* file = options.device == "-" ? stdin : std::fopen(options.device.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "nmea-read: cannot read %s: %s\n", options.device.c_str(),
                 std::strerror(errno));
    return 1;
  }
  // No reader thread runs here to update the link status, so it is set by hand for the printed
  // lines.
  context.linkStatus = kLinkReceiving;
  // Decodes first and logs afterwards. The log record ends in CR LF whatever line ends the
  // replayed file had.
  NmeaTextReader reader([&](std::string_view sentence) {
    context.dispatchSentence(sentence);
    if (context.loggingEnabled) {
      std::u16string record = platform::utf8ToUtf16(sentence);
      record += u"\r\n";
      context.appendLog(record);
    }
  });
  std::vector<std::uint8_t> buffer(1 << 16);
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    // A sentence can be cut by the end of a 65,536-byte chunk, which is why one reader serves the
    // whole file.
    reader.feed({buffer.data(), got});
  }
  // Before closeLog(), so that a sentence the reader might still hand over at the end of the input
  // can reach the log.
  reader.endInput();
  const bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  context.closeLog();
  if (failed) {
    std::fprintf(stderr, "nmea-read: cannot read %s\n", options.device.c_str());
    return 1;
  }
  return 0;
}

// Decides between replay and port. stat follows links, so a link to a capture counts as one. A
// serial device is not a regular file, and neither is a path that does not exist: that goes on to
// openPort(), which reports the failure.
bool isCapture(const std::string& device) {
  struct stat info {};
  return device == "-" || (::stat(device.c_str(), &info) == 0 && S_ISREG(info.st_mode));
}

int run(const ReadOptions& options) {
  if (isCapture(options.device)) return replay(options);
  // Blocked before any thread starts, so only the wait below takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // New threads inherit the mask of the thread that starts them, so the reader thread never takes
  // these signals away from the wait.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  LinuxServices services;
  services.devices.add(std::u16string(kDeviceName), options.device);
  ReceiverContext context(services.roles());
  platform::PortHandle handle = platform::kInvalidPort;
  if (auto error = openPort(services.serial, options, handle)) {
    std::fprintf(stderr, "nmea-read: %s\n", error->c_str());
    if (handle != platform::kInvalidPort) services.serial.close(handle);
    return 1;
  }
  // Logging and the observer are set before the reader starts, so the very first sentence is
  // logged and printed too.
  if (!options.logFile.empty()) context.setLogging(platform::utf8ToUtf16(options.logFile));
  if (options.json) context.setSentenceObserver([&](std::string_view) { printJson(context); });
  startReading(context, handle, options.baud);

  timespec start{};
  // The monotonic clock does not jump when the date is set, so the run keeps its length.
  clock_gettime(CLOCK_MONOTONIC, &start);
  // -1 stands for no limit, and 2.5 seconds become 2500.
  const long limitMs =
      options.seconds ? static_cast<long>(std::llround(*options.seconds * 1000.0)) : -1;
  for (long elapsedMs = 0;;) {
    long waitMs = kStatusPeriodMs;
    // The last wait is cut to what remains. With --seconds 1 the waits are about 300, 300, 300 and
    // 100 ms, which gives four status lines.
    if (limitMs >= 0) waitMs = std::min(waitMs, limitMs - elapsedMs);
    // The wait is 0 only when the limit itself comes to 0 ms. The loop then goes straight on to
    // its one status line and ends. A stop signal leaves without a further line.
    if (waitMs > 0 && !waitPeriod(stopSignals, waitMs)) break;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative and the sum is still right: from 1.9 s to 2.1 s it
    // is 1000 - 800 = 200 ms.
    elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
    if (!options.json) printStatus(context);
    if (limitMs >= 0 && elapsedMs >= limitMs) break;
  }
  // Called while the context and the services still exist, since the reader thread and the
  // observer use both.
  context.endReader();
  return 0;
}

}  // namespace
}  // namespace veltrana

int main(int argc, char** argv) {
  std::string error;
  const auto options =
      veltrana::parseArguments(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    // After a mistake the usage goes to standard error, so it does not mix with data when the
    // output is piped. Asked for with --help, it is the output.
    std::fprintf(stderr, "nmea-read: %s\n%s", error.c_str(), veltrana::kUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(veltrana::kUsage, stdout);
    return 0;
  }
  return veltrana::run(*options);
}

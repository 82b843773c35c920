#include "platform/gpsd_stream.h"

#include <algorithm>
#include <charconv>

#include "platform/read_limits.h"

namespace veltrana::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDeviceScheme = "gpsd://";
constexpr std::string_view kWatchNmea = "?WATCH={\"enable\":true,\"nmea\":true}\n";
constexpr std::string_view kUnwatch = "?WATCH={\"enable\":false}\n";
constexpr std::string_view kGreeting = "{\"class\":\"VERSION\"";
constexpr std::size_t kLongestReport = std::size_t{16} * 1024;  // a DEVICES list of many receivers
constexpr std::size_t kReceiveChunk = 4096;
constexpr int kLongestPurge = 256;  // chunks: a purge ends even while gpsd keeps sending

std::optional<std::uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number from 1 to 65535: an empty text, "0", "2947x" and "65536" are
  // all refused.
  if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

OpenFailure failureOf(const NetOutcome& outcome, const GpsdEndpoint& endpoint) {
  OpenError error = OpenError::Failed;
  switch (outcome.error) {
    case NetError::None:
      return {};
    case NetError::NotResolved:
      error = OpenError::NotResolved;
      break;
    case NetError::Refused:
      error = OpenError::Refused;
      break;
    case NetError::TimedOut:
      error = OpenError::TimedOut;
      break;
    case NetError::Closed:
      error = OpenError::Closed;
      break;
    case NetError::Failed:
      break;
  }
  OpenFailure failure = OpenFailure::of(error, gpsdDevicePath(endpoint), outcome.code);
  failure.reason = outcome.reason;
  return failure;
}

std::unique_ptr<NetSocket> connectTo(const GpsdEndpoint& endpoint, std::chrono::milliseconds limit,
                                     OpenFailure& why) {
  NetOutcome outcome;
  auto socket = connectTcp(endpoint.host, endpoint.port, limit, outcome);
  // Written on success too, which clears an earlier failure; a null socket is what tells the
  // caller to look at it.
  why = failureOf(outcome, endpoint);
  return socket;
}

struct FirstLine {
  std::string text;
  NetOutcome ended;  // why no more came: a hang-up or a failure; ok when time ran out
};

// The first line gpsd sends, up to the limit.
FirstLine firstLine(NetSocket& socket, Clock::time_point deadline) {
  FirstLine line;
  std::uint8_t buffer[512];
  // The size limit ends the loop for a peer that sends without a line break. The text can run past
  // the first line, as only its beginning is compared later.
  while (line.text.find('\n') == std::string::npos && line.text.size() < kLongestReport) {
    std::size_t got = 0;
    line.ended = socket.receive(buffer, got);
    if (!line.ended.ok()) break;
    if (got > 0) {
      line.text.append(reinterpret_cast<const char*>(buffer), got);
      continue;
    }
    // No bytes and no error means nothing has arrived yet. The wait gets only the time left, so a
    // peer sending in small pieces cannot stretch the deadline by restarting it.
    const int waitMs = reading::millisecondsUntil(deadline);
    if (waitMs == 0 || socket.wait(std::chrono::milliseconds(waitMs)) != NetSocket::Wait::Data) {
      break;
    }
  }
  return line;
}

}  // namespace

// A port is split off only after a bracketed host or at a single colon. "[::1]:2948" gives ::1 and
// 2948, while "::1" has two colons and is all host, with the default port. "host:" has an empty
// port and is refused.
std::optional<GpsdEndpoint> parseGpsdEndpoint(std::string_view text) {
  GpsdEndpoint endpoint;
  std::string_view host = text;
  std::optional<std::string_view> port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const auto colon = text.find(':');
             colon != std::string_view::npos &&
             text.find(':', colon + 1) == std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Checked after the split, so ":2947" fails for its empty host. Refusing "/" also keeps a device
  // path with anything behind the endpoint from parsing.
  if (host.empty() || host.find_first_of(" \t/[]") != std::string_view::npos) return std::nullopt;
  endpoint.host = std::string(host);
  if (port) {
    const auto number = parsePort(*port);
    if (!number) return std::nullopt;
    endpoint.port = *number;
  }
  return endpoint;
}

std::string describeGpsdEndpoint(const GpsdEndpoint& endpoint) {
  // An IPv6 host needs its brackets back: "::1:2947" would be parsed as a host alone, and
  // gpsdEndpointOf could not recover the endpoint.
  const bool v6 = endpoint.host.find(':') != std::string::npos;
  return (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

std::string gpsdDevicePath(const GpsdEndpoint& endpoint) {
  return std::string(kDeviceScheme) + describeGpsdEndpoint(endpoint);
}

std::optional<GpsdEndpoint> gpsdEndpointOf(std::string_view devicePath) {
  if (!devicePath.starts_with(kDeviceScheme)) return std::nullopt;
  return parseGpsdEndpoint(devicePath.substr(kDeviceScheme.size()));
}

OpenFailure greetGpsd(const GpsdEndpoint& endpoint, std::chrono::milliseconds connectLimit,
                      std::chrono::milliseconds greetingLimit) {
  OpenFailure why;
  const auto socket = connectTo(endpoint, connectLimit, why);
  if (!socket) return why;
  const FirstLine line = firstLine(*socket, Clock::now() + greetingLimit);
  // gpsd greets unasked, so nothing is sent here. The text is judged before the way the line
  // ended: a peer that sends something else and hangs up is NotGpsd, not Closed. Only silence
  // leads to the connection's own error or, without one, to TimedOut.
  if (line.text.starts_with(kGreeting)) return {};
  if (!line.text.empty()) return OpenFailure::of(OpenError::NotGpsd, gpsdDevicePath(endpoint));
  if (!line.ended.ok()) return failureOf(line.ended, endpoint);
  return OpenFailure::of(OpenError::TimedOut, gpsdDevicePath(endpoint));
}

bool gpsdAnswers(const GpsdEndpoint& endpoint, std::chrono::milliseconds connectLimit,
                 std::chrono::milliseconds greetingLimit) {
  return !greetGpsd(endpoint, connectLimit, greetingLimit).failed();
}

// ---- the stream -----------------------------------------------------------

std::shared_ptr<GpsdStream> GpsdStream::open(const GpsdEndpoint& endpoint, OpenFailure& why) {
  auto socket = connectTo(endpoint, kConnectLimit, why);
  if (!socket) return nullptr;
  // The greeting is not awaited: it is a JSON line, so take filters it out with the other reports.
  if (const NetOutcome sent = socket->send(kWatchNmea, kConnectLimit); !sent.ok()) {
    why = failureOf(sent, endpoint);
    return nullptr;
  }
  return std::make_shared<GpsdStream>(std::move(socket));
}

GpsdStream::GpsdStream(std::unique_ptr<NetSocket> socket) : socket_(std::move(socket)) {}

// Courtesy only: gpsd ends the watch with the connection anyway.
GpsdStream::~GpsdStream() { socket_->sendAtOnce(kUnwatch); }

void GpsdStream::markClosed() {
  // Set before the wake, so that a read woken by it finds the flag.
  closed_.store(true);
  socket_->wake();
}

PortOutcome GpsdStream::getLineSettings(LineSettings& settings) {
  std::lock_guard lock(mutex_);
  // Line settings are only remembered: a read-back returns what was set, and nothing goes to gpsd.
  settings = settings_;
  return {};
}

PortOutcome GpsdStream::setLineSettings(const LineSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  return {};
}

PortOutcome GpsdStream::setTimeouts(const Timeouts& timeouts) {
  std::lock_guard lock(mutex_);
  // A read copies these when it starts, so a change counts from the next read on.
  timeouts_ = timeouts;
  return {};
}

PortOutcome GpsdStream::purge(std::uint32_t actions) {
  // Tested first, so a request with an unknown bit does nothing at all.
  if ((actions & ~kPurgeAll) != 0) {
    return PortOutcome::failure(PortError::Unsupported, "unknown purge actions");
  }
  if (actions & kPurgeRxAbort) {
    // A counter instead of a flag: a read compares it with the value at its own start, so this
    // ends the reads under way and leaves later ones alone, with nothing to reset.
    abortCount_.fetch_add(1);
    socket_->wake();
  }
  if (actions & kPurgeRxClear) {
    std::lock_guard lock(mutex_);
    // What is on its way is discarded too, but through the filter, so a report
    // cut in half is still known as one.
    for (int chunk = 0; chunk < kLongestPurge && !hungUp_ && receiveSome(); ++chunk) {
    }
    // line_ is kept, so the rest of a sentence cut here still reaches the next read, as a
    // sentence.
    pending_.clear();
  }
  return {};
}

// gpsd sends whole lines: its reports are JSON objects, everything else is
// what the receiver said. Called with the mutex held.
void GpsdStream::take(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    // The first byte decides for the whole line, and line_ outlives the call, so a line split over
    // two chunks keeps its kind. Sentence bytes are passed on at once, without waiting for the
    // line to end.
    if (line_ == Line::Start) {
      line_ = byte == '{' ? Line::Report : Line::Sentence;
      report_.clear();
    }
    if (line_ == Line::Report) {
      if (byte == '\n') {
        noteReport(report_);
        line_ = Line::Start;
      } else if (report_.size() < kLongestReport) {
        // Bytes beyond the limit are dropped, but the line is still followed to its end; otherwise
        // the tail of a long report would be taken for a sentence.
        report_.push_back(static_cast<char>(byte));
      }
      continue;
    }
    pending_.push_back(static_cast<char>(byte));
    if (byte == '\n') line_ = Line::Start;
  }
}

// An idle gpsd lists no device: its stream will stay silent, so reads need
// not wait for it. A device it activates later makes reads wait again.
void GpsdStream::noteReport(std::string_view json) {
  // Tested before DEVICE because a DEVICES list holds DEVICE objects of its own. The list settles
  // the state either way; a single report can only clear it.
  if (json.find("\"class\":\"DEVICES\"") != std::string_view::npos) {
    noReceiver_ = json.find("\"devices\":[]") != std::string_view::npos;
  } else if (json.find("\"class\":\"DEVICE\"") != std::string_view::npos &&
             json.find("\"activated\":0") == std::string_view::npos) {
    noReceiver_ = false;
  }
}

// One chunk from the socket through the filter; false when nothing more is
// there now or gpsd is gone. Called with the mutex held.
bool GpsdStream::receiveSome() {
  std::uint8_t chunk[kReceiveChunk];
  std::size_t got = 0;
  if (!socket_->receive(chunk, got).ok()) {
    // Stays set, so pull and purge ask the socket no more.
    hungUp_ = true;
    return false;
  }
  take(std::span(chunk, got));
  // True for a chunk of reports alone, too, so callers test pending_ themselves.
  return got > 0;
}

GpsdStream::Pulled GpsdStream::pull(std::span<std::uint8_t> into) {
  std::lock_guard lock(mutex_);
  // Goes on past chunks that held only reports, and stops as soon as there is something to hand
  // out.
  while (pending_.empty() && !hungUp_ && receiveSome()) {
  }
  Pulled pulled;
  pulled.bytes = std::min(into.size(), pending_.size());
  std::copy_n(pending_.begin(), pulled.bytes, into.begin());
  pending_.erase(0, pulled.bytes);
  // Reported only once pending_ is empty, so sentences received before the hang-up are still
  // delivered. With 100 bytes left and room for 64, the first pull gives 64 and the second 36 with
  // gone set.
  pulled.gone = hungUp_ && pending_.empty();
  pulled.noReceiver = noReceiver_;
  return pulled;
}

PortOutcome GpsdStream::read(std::span<std::uint8_t> buffer, std::size_t& bytesRead,
                             const std::stop_token& stop) {
  bytesRead = 0;
  Timeouts timeouts;
  {
    std::lock_guard lock(mutex_);
    timeouts = timeouts_;
  }
  const auto limits = reading::limitsFor(timeouts, buffer.size(), kLongestReadMs);
  const reading::SteadyTime totalDeadline = Clock::now() + limits.total;
  std::optional<reading::SteadyTime> intervalDeadline;
  const std::uint64_t abortsAtStart = abortCount_.load();
  // Without this a stop request would go unnoticed until data came or the wait ran out. The
  // callback touches only the socket, not the mutex.
  std::stop_callback onStop(stop, [this] { socket_->wake(); });

  while (bytesRead < buffer.size()) {
    // Looked at again after every wake and every batch of bytes. On this and the failure returns
    // below, bytesRead still counts what was already copied into buffer.
    if (closed_.load() || stop.stop_requested() || abortCount_.load() != abortsAtStart) {
      return PortOutcome::interrupted();
    }
    const Pulled pulled = pull(buffer.subspan(bytesRead));
    // Bytes come before gone and noReceiver: the last data is handled first, and the failure shows
    // on a later pull that brings none.
    if (pulled.bytes > 0) {
      bytesRead += pulled.bytes;
      if (limits.anyByteEnds) return {};
      // Starts with the first bytes and restarts with each further batch; until then only the
      // total limit counts.
      if (limits.interval) intervalDeadline = Clock::now() + *limits.interval;
      continue;
    }
    if (pulled.gone) return PortOutcome::failure(PortError::Failed, "gpsd closed the connection");
    if (pulled.noReceiver) {
      return PortOutcome::failure(PortError::Failed, "gpsd has no receiver attached");
    }
    if (limits.returnAtOnce) return {};

    reading::SteadyTime deadline = totalDeadline;
    // The earlier limit wins. With 1000 ms in total and an interval of 50 ms, bytes arriving at
    // 200 ms end the read at 250 ms unless more follow.
    if (intervalDeadline && *intervalDeadline < deadline) deadline = *intervalDeadline;
    const int waitMs = reading::millisecondsUntil(deadline);
    if (waitMs == 0) return {};  // time-outs expired: a successful short read
    // Data, a wake and a time-out all lead back to the top, so bytes that came at the last moment
    // are pulled before the expired deadline is noticed.
    if (socket_->wait(std::chrono::milliseconds(waitMs)) == NetSocket::Wait::Failed) {
      return PortOutcome::failure(PortError::Failed, "waiting for gpsd failed");
    }
  }
  return {};
}

namespace {

// open and check dereference the parsed endpoint without testing it, so they may be called only
// with a path that serves accepted.
class GpsdKind final : public TransportKind {
 public:
  bool serves(std::string_view path) const override { return gpsdEndpointOf(path).has_value(); }

  std::shared_ptr<SerialTransport> open(const std::string& path, bool /*exclusive*/,
                                        OpenFailure& why) override {
    // gpsd shares its receiver with every client: nothing is exclusive here.
    return GpsdStream::open(*gpsdEndpointOf(path), why);
  }

  OpenFailure check(const std::string& path) override {
    const auto limit = GpsdStream::kConnectLimit;
    // Greets and hangs up without starting a watch; the same limit applies to connecting and to
    // the greeting, one after the other.
    return greetGpsd(*gpsdEndpointOf(path), limit, limit);
  }
};

}  // namespace

std::unique_ptr<TransportKind> gpsdTransport() { return std::make_unique<GpsdKind>(); }

}  // namespace veltrana::platform

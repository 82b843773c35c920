// gpsd's stream as a serial port, against a small stand-in for gpsd on the
// loopback that says exactly what each case needs.
#include "platform/gpsd_stream.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "interrupted_read.h"
#include "platform/linux/serial_linux.h"

namespace veltrana::platform {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

constexpr std::u16string_view kName = u"GPD0:";
// Greeting, device list and watch report are sent as gpsd's own JSON lines, each ending in CR LF.
// The stream has to consume them without passing them to a reader.
constexpr std::string_view kVersion =
    "{\"class\":\"VERSION\",\"release\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}\r\n";
constexpr std::string_view kDevices =
    "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/pts/3\"}]}\r\n";
constexpr std::string_view kNoDevices = "{\"class\":\"DEVICES\",\"devices\":[]}\r\n";
constexpr std::string_view kWatch = "{\"class\":\"WATCH\",\"enable\":true,\"nmea\":true}\r\n";
constexpr std::string_view kGga =
    "$GPGGA,093003.00,5205.4430,N,00507.3023,E,1,08,0.9,4.1,M,47.2,M,,*61\r\n";
constexpr std::string_view kRmc =
    "$GPRMC,093003.00,A,5205.4430,N,00507.3023,E,3.5,68.5,140526,2.1,E,A*07\r\n";
constexpr std::string_view kTpv =
    "{\"class\":\"TPV\",\"device\":\"/dev/pts/3\",\"mode\":3,\"lat\":52.09,\"lon\":5.12}\r\n";

// Serves one client at a time on the loopback. A test lets the client connect, calls accept to
// take the connection, then scripts the talk with send and heard and ends it with hangUp.
class FakeGpsd {
 public:
  FakeGpsd() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Port 0 in the zeroed address makes the kernel pick a free port, which getsockname then reads
    // back. If one of the three steps fails, port_ stays 0, and the fixture's SetUp stops the test
    // on that.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_, 4) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~FakeGpsd() {
    hangUp();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::string devicePath() const { return "gpsd://127.0.0.1:" + std::to_string(port_); }

  // The client that connected; greets it as gpsd does.
  bool accept(bool greet = true) {
    pollfd ready{listener_, POLLIN, 0};
    // Waits two seconds at most, so a client that does not connect fails the test instead of
    // hanging it.
    if (::poll(&ready, 1, 2000) != 1) return false;
    // Overwrites client_ without closing it, so hangUp has to come before a second accept.
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0 && (!greet || send(kVersion));
  }
  // MSG_NOSIGNAL turns writing to a client that has gone into a false result; otherwise SIGPIPE
  // would end the test program. A partly sent text counts as failure too.
  bool send(std::string_view text) {
    return ::send(client_, text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
  }
  // Everything the client sent until it closed, or until within ran out.
  std::string heard(std::chrono::milliseconds within, bool* closed = nullptr) {
    std::string text;
    const auto giveUp = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < giveUp) {
      pollfd ready{client_, POLLIN, 0};
      // Wakes every 20 ms to look at the deadline. While the client stays connected the call lasts
      // the whole of within, so a check that nothing more was said costs that time.
      if (::poll(&ready, 1, 20) != 1) continue;
      char buffer[256];
      const ssize_t got = ::recv(client_, buffer, sizeof buffer, 0);
      // Zero is the client's orderly close and a negative value an error; both end the listening
      // and are reported as closed.
      if (got <= 0) {
        if (closed != nullptr) *closed = true;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }
  void hangUp() {
    // Resetting to -1 lets the destructor call this again after a test has already hung up.
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
};

class GpsdStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gpsd.port(), 0);
    devices.add(std::u16string(kName), gpsd.devicePath());
  }

  // Opens, and lets gpsd greet and list one device.
  PortHandle openWatched(std::string_view devicesReport = kDevices) {
    // The open runs before accept on the same thread. The listen queue completes the connection
    // meanwhile, so open succeeds only because it does not wait for the greeting.
    const PortHandle port = serial.open(kName, kShareExclusive, 0);
    EXPECT_NE(port, kInvalidPort);
    EXPECT_TRUE(gpsd.accept());
    EXPECT_TRUE(gpsd.send(std::string(devicesReport) + std::string(kWatch)));
    return port;
  }

  // Reads at most want bytes and returns just those that came, also when the read failed; result
  // tells the two apart.
  std::string readText(PortHandle port, std::size_t want, bool* result = nullptr,
                       std::stop_token stop = {}) {
    std::vector<std::uint8_t> buffer(want);
    std::size_t got = 0;
    const bool ok = serial.read(port, buffer, got, stop).ok();
    if (result != nullptr) *result = ok;
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }

  FakeGpsd gpsd;
  DeviceTable devices;
  LinuxSerialPorts serial{devices};
};

TEST(GpsdEndpoint, ParsesHostAndPortAndNamesItsDevice) {
  struct Case {
    std::string_view text;
    std::optional<GpsdEndpoint> expected;
  };
  // A port is split off after a single colon or after a closing bracket. With several colons and
  // no brackets, as in fe80::1, the whole text is the host and the port is 2947. Ports run from 1
  // to 65535, and an empty one after a colon is an error, not the default.
  const Case cases[] = {
      {"localhost", GpsdEndpoint{"localhost", 2947}},
      {"gps.lan:3000", GpsdEndpoint{"gps.lan", 3000}},
      {"127.0.0.1:65535", GpsdEndpoint{"127.0.0.1", 65535}},
      {"[::1]:2948", GpsdEndpoint{"::1", 2948}},
      {"[::1]", GpsdEndpoint{"::1", 2947}},
      {"fe80::1", GpsdEndpoint{"fe80::1", 2947}},
      {"", std::nullopt},
      {":2947", std::nullopt},
      {"host:", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:29x", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]2947", std::nullopt},
      {"my host", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto parsed = parseGpsdEndpoint(c.text);
    EXPECT_EQ(parsed, c.expected);
    if (parsed) {
      // Writing an endpoint as a device path and reading it back must give the same endpoint. The
      // brackets make this work for IPv6, where the port's colon would otherwise be lost among the
      // others.
      EXPECT_EQ(gpsdEndpointOf(gpsdDevicePath(*parsed)), parsed);
    }
  }
  EXPECT_EQ(gpsdDevicePath({"::1", 2948}), "gpsd://[::1]:2948");
  EXPECT_FALSE(gpsdEndpointOf("/dev/ttyUSB0"));
}

TEST_F(GpsdStreamTest, WatchesNmeaAndReadsOnlyTheSentences) {
  const PortHandle port = openWatched();
  // The watch command is the only thing the client says. Listening for the full 300 ms also shows
  // that nothing follows it.
  EXPECT_EQ(gpsd.heard(300ms), "?WATCH={\"enable\":true,\"nmea\":true}\n");
  ASSERT_TRUE(serial.setTimeouts(port, {.readTotalConstant = 300}));
  // A report cut between two sends and between two reads is still dropped.
  ASSERT_TRUE(gpsd.send(std::string(kGga) + std::string(kTpv.substr(0, 20))));
  // 999 is more than will come, so the read ends by its 300 ms total. The first 20 bytes of the
  // report, up to "devi, have been taken in by then and must not show up here.
  EXPECT_EQ(readText(port, 999), kGga);
  // The remainder of the report no longer starts with a brace, so the stream has to remember
  // across reads that it is inside a report, up to the line end.
  ASSERT_TRUE(gpsd.send(std::string(kTpv.substr(20)) + std::string(kRmc) + std::string(kTpv)));
  EXPECT_EQ(readText(port, 999), kRmc);
  // A read that fills its buffer leaves the rest of the sentence for the next.
  ASSERT_TRUE(gpsd.send(kGga));
  // Ten bytes are $GPGGA,093, and the next read must go on with the 003.00 after them.
  EXPECT_EQ(readText(port, 10), kGga.substr(0, 10));
  EXPECT_EQ(readText(port, 999), kGga.substr(10));
}

TEST_F(GpsdStreamTest, ReadsEndWhenTheTimeOutsSaySo) {
  // sent is put on the wire before the read, want is the buffer size, and expected is what the
  // read must return within atMost.
  struct Case {
    const char* name;
    Timeouts timeouts;
    std::string_view sent;
    std::size_t want;
    std::string_view expected;
    double atMost;  // seconds; each limit not honoured would wait 8
  };
  // clang-format off
  const Case cases[] = {
      {.name = "idle, total constant",
       .timeouts = {.readTotalConstant = 300}, .sent = "", .want = 60,
       .expected = "", .atMost = 2.5},
      {.name = "reports are no data",
       .timeouts = {.readTotalConstant = 300}, .sent = kTpv, .want = 60,
       .expected = "", .atMost = 2.5},
      {.name = "interval after a sentence",
       .timeouts = {.readInterval = 150, .readTotalConstant = 8000}, .sent = kRmc, .want = 999,
       .expected = kRmc, .atMost = 2.5},
      {.name = "buffer full",
       .timeouts = {.readTotalConstant = 8000}, .sent = kGga, .want = 6,
       .expected = "$GPGGA", .atMost = 1.0},
      {.name = "return at once",
       .timeouts = {.readInterval = 0xFFFFFFFF}, .sent = "", .want = 60,
       .expected = "", .atMost = 0.5},
      {.name = "any byte ends the wait",
       .timeouts = {.readInterval = 0xFFFFFFFF, .readTotalMultiplier = 0xFFFFFFFF,
                    .readTotalConstant = 8000},
       .sent = kRmc, .want = 999, .expected = kRmc, .atMost = 1.0},
  };
  // clang-format on
  const PortHandle port = openWatched();
  ASSERT_TRUE(serial.setTimeouts(port, {.readTotalConstant = 200}));
  // Takes in the greeting, device list and watch report, so that the first case does not start
  // with them still waiting.
  readText(port, 999);  // gpsd's opening reports
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left unread: the full buffer case takes 6 bytes of its sentence
    // and leaves the rest.
    ASSERT_TRUE(serial.purge(port, kPurgeRxClear));
    ASSERT_TRUE(serial.setTimeouts(port, c.timeouts));
    if (!c.sent.empty()) {
      ASSERT_TRUE(gpsd.send(c.sent));
    }
    // Lets the bytes arrive before the clock starts, so only the read itself is timed.
    std::this_thread::sleep_for(20ms);
    bool result = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readText(port, c.want, &result), c.expected);
    EXPECT_TRUE(result);  // a time-out is a successful short read
    // In the interval case the read has to end about 150 ms after the sentence; waiting for the
    // total constant of 8000 ms would break the 2.5 second limit.
    EXPECT_LE(Seconds(std::chrono::steady_clock::now() - start).count(), c.atMost);
  }
}

TEST_F(GpsdStreamTest, LineSettingsAreKeptAsWritten) {
  const PortHandle port = openWatched();
  LineSettings settings{};
  ASSERT_TRUE(serial.getLineSettings(port, settings));
  // Before a first write the port reports a fixed set of settings, as there is no real line to
  // ask.
  EXPECT_EQ(settings.baudRate, GpsdStream::kInitialLineSettings.baudRate);
  // The second set differs from the first in rate and byte size and uses parity and two stop bits,
  // so a field that was not stored would show.
  for (const LineSettings wanted :
       {eightNoneOne(115600),
        LineSettings{.baudRate = 9600, .byteSize = 7, .parity = 2, .stopBits = 2}}) {
    ASSERT_TRUE(serial.setLineSettings(port, wanted));
    ASSERT_TRUE(serial.getLineSettings(port, settings));
    EXPECT_EQ(settings.baudRate, wanted.baudRate);
    EXPECT_EQ(settings.byteSize, wanted.byteSize);
    EXPECT_EQ(settings.parity, wanted.parity);
    EXPECT_EQ(settings.stopBits, wanted.stopBits);
  }
  EXPECT_EQ(gpsd.heard(200ms), "?WATCH={\"enable\":true,\"nmea\":true}\n");  // nothing else
}

TEST_F(GpsdStreamTest, PurgeDiscardsWhatArrivedEvenHalfAReport) {
  const PortHandle port = openWatched();
  ASSERT_TRUE(serial.setTimeouts(port, {.readTotalConstant = 300}));
  ASSERT_TRUE(gpsd.send(std::string(kGga) + std::string(kTpv.substr(0, 30))));
  // The half report must have arrived before the purge. If it came later it would not be
  // discarded, and the test would prove nothing about the purge.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(serial.purge(port, kPurgeRxClear));
  // The purge drops the bytes but has to keep the knowledge that a report is open. Otherwise the
  // remaining part, from byte 30 on, would be handed out ahead of the RMC sentence.
  ASSERT_TRUE(gpsd.send(std::string(kTpv.substr(30)) + std::string(kRmc)));
  EXPECT_EQ(readText(port, 999), kRmc);
  // A purge with 0x10 as its flags is refused.
  EXPECT_FALSE(serial.purge(port, 0x10));
}

class GpsdStreamInterruptionTest : public GpsdStreamTest,
                                   public ::testing::WithParamInterface<testing::Interruption> {};

// Unplugging is gpsd quitting.
TEST_P(GpsdStreamInterruptionTest, ABlockedReadEndsAtOnce) {
  const PortHandle port = openWatched();
  // Twice the limit checked below, so a read that merely timed out after 10 seconds cannot pass as
  // interrupted.
  ASSERT_TRUE(serial.setTimeouts(port, {.readTotalConstant = 10000}));
  // The lambda is what the helper is given for unplugging: hanging up closes the connection under
  // the waiting read.
  const auto read = testing::interruptRead(serial, port, GetParam(), [&] { gpsd.hangUp(); });
  EXPECT_FALSE(read.result);
  EXPECT_EQ(read.got, 0u);
  EXPECT_LT(read.seconds, 5.0);
  EXPECT_TRUE(read.interrupted);
}

INSTANTIATE_TEST_SUITE_P(Ways, GpsdStreamInterruptionTest,
                         ::testing::Values(testing::Interruption::StopRequest,
                                           testing::Interruption::RxAbort,
                                           testing::Interruption::CloseHandle,
                                           testing::Interruption::Unplug));

TEST_F(GpsdStreamTest, CloseEndsTheWatchAndTheConnection) {
  const PortHandle port = openWatched();
  // Takes the opening command out of the socket, so that what is heard after the close is the
  // closing command alone.
  EXPECT_EQ(gpsd.heard(200ms), "?WATCH={\"enable\":true,\"nmea\":true}\n");
  ASSERT_TRUE(serial.close(port));
  bool closed = false;
  // The end command has to go out before the connection is shut. heard returns as soon as it sees
  // the close, so the 2000 ms are only an upper limit.
  EXPECT_EQ(gpsd.heard(2000ms, &closed), "?WATCH={\"enable\":false}\n");
  EXPECT_TRUE(closed);
  std::size_t got = 0;
  std::array<std::uint8_t, 8> buffer{};
  // The handle is dead after the close: reading from it and closing it a second time both fail.
  EXPECT_FALSE(serial.read(port, buffer, got));
  EXPECT_FALSE(serial.close(port));
}

// An idle gpsd, with no receiver, would keep every read waiting for nothing.
TEST_F(GpsdStreamTest, ReadsFailAtOnceWhileGpsdHasNoReceiver) {
  // The empty device list is what tells the stream that no sentence can come.
  const PortHandle port = openWatched(kNoDevices);
  ASSERT_TRUE(serial.setTimeouts(port, {.readTotalConstant = 10000}));
  bool result = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readText(port, 60, &result), "");
  // Failure, not the successful short read of a time-out, is what lets a caller see that there is
  // no receiver. The 5 second limit rules out that the 10 second total was waited for.
  EXPECT_FALSE(result);
  EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start).count(), 5.0);
  // A receiver plugged in later: gpsd reports the device, its sentences follow.
  ASSERT_TRUE(
      gpsd.send("{\"class\":\"DEVICE\",\"path\":\"/dev/ttyUSB0\",\"activated\":"
                "\"2026-01-01T00:00:00.000Z\"}\r\n" +
                std::string(kGga)));
  // Asks for exactly the sentence's length, so the read ends on a full buffer instead of waiting
  // out its 10 seconds. The same handle works again without being reopened.
  EXPECT_EQ(readText(port, kGga.size(), &result), kGga);
  EXPECT_TRUE(result);
}

TEST_F(GpsdStreamTest, OnlyAGpsdAnswers) {
  std::thread greeter([&] { gpsd.accept(true); });
  EXPECT_TRUE(gpsdAnswers({"127.0.0.1", gpsd.port()}, 250ms, 1000ms));
  greeter.join();
  // Frees the client slot before the next accept overwrites it.
  gpsd.hangUp();
  std::thread mute([&] { gpsd.accept(false); });
  // Here the connection succeeds but no greeting comes: an open port alone must not count as gpsd.
  EXPECT_FALSE(gpsdAnswers({"127.0.0.1", gpsd.port()}, 250ms, 300ms));
  mute.join();
  gpsd.hangUp();
  std::uint16_t nobody = 0;
  {
    // Lives only in this block: its destructor closes the listener, which leaves a port number
    // with nobody listening on it.
    FakeGpsd gone;
    nobody = gone.port();
  }
  EXPECT_FALSE(gpsdAnswers({"127.0.0.1", nobody}, 250ms, 300ms));
  // Unreachable gpsd: the port does not open, and nothing is left behind.
  devices.add(u"GPD1:", "gpsd://127.0.0.1:" + std::to_string(nobody));
  // The connection is made during open, so a refused one shows here as an invalid handle and not
  // later in a read.
  EXPECT_EQ(serial.open(u"GPD1:", kShareExclusive, 0), kInvalidPort);
}

}  // namespace
}  // namespace veltrana::platform

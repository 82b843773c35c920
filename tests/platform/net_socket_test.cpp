// The socket role and the reasons a gpsd that does not answer is given,
// against listeners on the loopback made here: built for Linux and, run
// under Wine, for Winsock.
#include "platform/net_socket.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "platform/gpsd_stream.h"
#include "tcp_listener.h"

namespace veltrana::platform {
namespace {

using namespace std::chrono_literals;
using testing::TcpListener;
using Behaviour = TcpListener::Behaviour;

constexpr std::string_view kVersion =
    "{\"class\":\"VERSION\",\"release\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}\r\n";

// Gathers what arrives until the time is up or the connection fails. The last outcome is left in
// ended, so a peer that stays open gives an ok outcome together with the text so far.
std::string received(NetSocket& socket, std::chrono::milliseconds within, NetOutcome& ended) {
  std::string text;
  const auto giveUp = std::chrono::steady_clock::now() + within;
  std::array<std::uint8_t, 256> buffer{};
  while (std::chrono::steady_clock::now() < giveUp) {
    std::size_t got = 0;
    ended = socket.receive(buffer, got);
    if (!ended.ok()) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), got);
    // An ok outcome with no bytes means that nothing has come yet, not that the peer has closed.
    // The short wait keeps the loop from spinning.
    if (got == 0) socket.wait(20ms);
  }
  return text;
}

TEST(NetSocket, ConnectsReceivesAndTellsHowItEnded) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    NetError connecting;
    std::string_view said;
    NetError ended;  // None: still open when the time ran out
  };
  const Case cases[] = {
      {"closed port", Behaviour::Refuse, NetError::Refused, "", NetError::None},
      {"silent", Behaviour::Silent, NetError::None, "", NetError::None},
      {"greets", Behaviour::Greet, NetError::None, "hello\r\n", NetError::None},
      {"hangs up", Behaviour::HangUp, NetError::None, "", NetError::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpListener listener(c.behaviour, std::string(c.said));
    // The port number is needed even where connections are refused, since the test has to know
    // which port to try.
    ASSERT_NE(listener.port(), 0);
    NetOutcome why;
    const auto socket = connectTcp("127.0.0.1", listener.port(), 1000ms, why);
    EXPECT_EQ(why.error, c.connecting) << why.reason;
    // The refused case ends here, as there is no socket to read from.
    if (!socket) continue;
    EXPECT_TRUE(socket->send("?WATCH\n", 1000ms).ok());
    NetOutcome ended;
    // For a peer that stays open this takes the full 500 ms, so text arriving after the greeting
    // would be noticed too.
    EXPECT_EQ(received(*socket, 500ms, ended), c.said);
    EXPECT_EQ(ended.error, c.ended) << ended.reason;
  }
  NetOutcome why;
  // The .invalid domain is reserved and has no hosts, so the lookup fails on any network.
  EXPECT_FALSE(connectTcp("no-such-host.invalid", 2947, 1000ms, why));
  EXPECT_EQ(why.error, NetError::NotResolved);
}

TEST(NetSocket, AWakeEndsAWaitFromAnotherThreadOrBeforeIt) {
  TcpListener listener(Behaviour::Silent);
  NetOutcome why;
  const auto socket = connectTcp("127.0.0.1", listener.port(), 1000ms, why);
  ASSERT_TRUE(socket) << why.reason;
  EXPECT_EQ(socket->wait(50ms), NetSocket::Wait::TimedOut);
  // Given while nobody waits, this wake has to be remembered, and the next wait returns at once
  // instead of after 5 s.
  socket->wake();
  EXPECT_EQ(socket->wait(5000ms), NetSocket::Wait::Woken);
  // Declared after the socket, so the thread is joined before the socket it uses is destroyed,
  // also when a check returns early.
  std::jthread waker([&] {
    std::this_thread::sleep_for(100ms);
    socket->wake();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(socket->wait(10000ms), NetSocket::Wait::Woken);
  // Half of the 10 s wait leaves room for a slow machine, yet still shows that the wake ended it
  // and not the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Each kind of peer has to give its own error code and its own wording. A service that talks but
// sends no VERSION line is told apart from one that stays silent.
TEST(GpsdReasons, EachWayOfNotAnsweringHasItsOwn) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::string_view greeting;
    OpenError expected;
    std::string_view told;  // part of what the user reads
  };
  const Case cases[] = {
      {"gpsd", Behaviour::Greet, kVersion, OpenError::None, "opens"},
      {"closed port", Behaviour::Refuse, "", OpenError::Refused, "refused the connection"},
      {"says nothing", Behaviour::Silent, "", OpenError::TimedOut, "did not answer in time"},
      {"another service", Behaviour::Greet, "SSH-2.0-OpenSSH_9.2\r\n", OpenError::NotGpsd,
       "no VERSION line"},
      {"hangs up at once", Behaviour::HangUp, "", OpenError::Closed, "closed the connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpListener listener(c.behaviour, std::string(c.greeting));
    ASSERT_NE(listener.port(), 0);
    const GpsdEndpoint endpoint{"127.0.0.1", listener.port()};
    const OpenFailure why = greetGpsd(endpoint, 250ms, 500ms);
    EXPECT_EQ(why.error, c.expected);
    const std::string told = describeOpenFailure(why);
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
    // A failure has to name the address and port tried, so the user can see which endpoint is
    // meant. The successful case has no such demand.
    if (why.failed()) {
      EXPECT_NE(told.find("gpsd at 127.0.0.1:" + std::to_string(listener.port())),
                std::string::npos)
          << told;
    }
  }
  const OpenFailure unknown = greetGpsd({"no-such-host.invalid", 2947}, 250ms, 500ms);
  EXPECT_EQ(unknown.error, OpenError::NotResolved);
  EXPECT_NE(describeOpenFailure(unknown).find("does not resolve"), std::string::npos);
}

// The search and the port listing read the kind's reasons.
TEST(GpsdReasons, TheKindFillsThemOnOpenAndCheck) {
  // Opening fills the reason passed in, while checking returns one. Both have to agree on the same
  // closed port.
  TcpListener closed(Behaviour::Refuse);
  const std::string path = "gpsd://127.0.0.1:" + std::to_string(closed.port());
  const auto kind = gpsdTransport();
  ASSERT_TRUE(kind->serves(path));
  OpenFailure why;
  EXPECT_FALSE(kind->open(path, false, why));
  EXPECT_EQ(why.error, OpenError::Refused);
  EXPECT_EQ(why.path, path);
  EXPECT_EQ(kind->check(path).error, OpenError::Refused);
  TcpListener gpsd(Behaviour::Greet, std::string(kVersion));
  const std::string answering = "gpsd://127.0.0.1:" + std::to_string(gpsd.port());
  EXPECT_FALSE(kind->check(answering).failed());
  // Cleared because it still holds the refusal from the first open, so the last check speaks of
  // this open alone.
  why = {};
  EXPECT_TRUE(kind->open(answering, false, why));
  EXPECT_FALSE(why.failed());
}

}  // namespace
}  // namespace veltrana::platform

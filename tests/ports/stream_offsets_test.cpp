// A receiver streaming without pause, met at any byte: the reception test
// must pass and the reader must frame it, wherever the stream is cut.
#include <cstdio>
#include <string>
#include <vector>

#include "ports/port_io.h"
#include "ports_fixture.h"
#include "receiver/checksum.h"
#include "receiver/sentence_framer.h"

namespace veltrana::testing {
namespace {

// The framer handles a sentence only once its CR LF has arrived, so each one gets its line end
// here.
std::string line(std::string_view body) { return withChecksum(body) + "\r\n"; }

// One second of a receiver at 4800 baud: GGA, GSA, three GSV, RMC and VTG,
// some 480 bytes, close to all the line carries.
std::string epoch(std::string_view talker) {
  const std::string t(talker);
  // The satellites-in-view lines keep the GP prefix whatever the talker, so a GN or GL stream
  // mixes prefixes.
  return line(t + "GGA,000015.00,3442.6274,N,13526.3381,E,1,08,0.9,545.4,M,46.9,M,,") +
         line(t + "GSA,A,3,04,05,09,12,24,25,29,31,,,,,1.8,0.9,1.5") +
         line("GPGSV,3,1,11,04,40,083,46,05,17,308,41,09,07,344,39,12,63,221,45") +
         line("GPGSV,3,2,11,24,42,066,42,25,12,254,37,29,58,156,47,31,30,303,43") +
         line("GPGSV,3,3,11,02,05,112,,14,03,020,,20,01,178,") +
         line(t + "RMC,000015.00,A,3442.6274,N,13526.3381,E,0.02,31.66,280511,,,A") +
         line(t + "VTG,31.66,T,,M,0.02,N,0.04,K,A");
}

// Zero bytes between the sentences, as receivers mixing in binary messages send.
std::string withBinaryGaps(std::string text) {
  // Resuming at + 6 steps over the CR LF and the four bytes just inserted, to the first character
  // of the next sentence. After the last line end that position is the text's size, where find
  // gives npos and the loop ends.
  for (std::size_t at = text.find("\r\n"); at != std::string::npos;
       at = text.find("\r\n", at + 6)) {
    // The explicit length is needed: without it the literal would end at its first zero byte and
    // only two bytes would go in.
    text.insert(at + 2, std::string("\xb5\x62\0\0", 4));
  }
  return text;
}

struct StreamCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::string epoch;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ContinuousStream : public PortsTest, public ::testing::WithParamInterface<StreamCase> {};

// The tail of a cut epoch, then whole ones: offset 0 with wholeEpochs 2 gives three full epochs.
// An offset beyond the epoch's size makes substr throw.
Bytes fromOffset(const std::string& epoch, std::size_t offset, int wholeEpochs) {
  std::string text = epoch.substr(offset);
  for (int i = 0; i < wholeEpochs; ++i) text += epoch;
  return platform::bytesOf(text);
}

TEST_P(ContinuousStream, ReceptionTestPassesAtEveryOffset) {
  const std::string& epoch = GetParam().epoch;
  std::vector<std::size_t> failed;
  for (std::size_t offset = 0; offset < epoch.size(); ++offset) {
    FakeDevice device;
    device.otherRates = Feed::stream(fromOffset(epoch, offset, 2));
    serial.addDevice(u"COM4:", device);
    PortEntry entry;
    entry.deviceName = u"COM4:";
    entry.handle = serial.open(entry.deviceName, platform::kShareExclusive, 0);
    if (!ports::receptionTestShowsNmea(*context, entry)) failed.push_back(offset);
    serial.close(entry.handle);
  }
  // The message is built only when the expectation fails, so front() is not reached on an empty
  // vector.
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << epoch.size()
                              << " offsets rejected, the first at " << failed.front();
}

TEST_P(ContinuousStream, ReaderFramesEverySentenceAfterAnyOffset) {
  const std::string& epoch = GetParam().epoch;
  for (std::size_t offset = 0; offset < epoch.size(); ++offset) {
    ReceiverContext receiver(services);
    SentenceFramer framer(receiver);
    // The whole epoch after the cut brings a GGA and an RMC with the position even at the last
    // offset.
    const Bytes stream = fromOffset(epoch, offset, 1);
    for (std::size_t at = 0; at < stream.size(); at += 60) {
      // The last piece is clipped, because subspan requires that at plus the count stays within
      // the stream.
      framer.takeRead(std::span(stream).subspan(at, std::min<std::size_t>(60, stream.size() - at)));
    }
    ASSERT_EQ(receiver.linkStatus.load(), kLinkReceiving) << "offset " << offset;
    // A first sentence that lost its "$" to the cut must be skipped as junk, not counted as a
    // failed checksum.
    ASSERT_EQ(receiver.badChecksumSeen.load(), 0) << "offset " << offset;
    // 3442.6274 is 34 degrees and 42.6274 minutes: 34 + 42.6274 / 60 = 34.710457.
    ASSERT_NEAR(receiver.position().latitude, 34.71045666, 1e-6) << "offset " << offset;
    ASSERT_EQ(framer.accumulator(), "") << "offset " << offset;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ContinuousStream,
                         ::testing::Values(StreamCase{"gps", epoch("GP")},
                                           StreamCase{"combined", epoch("GN")},
                                           StreamCase{"glonass", epoch("GL")},
                                           StreamCase{"binaryGaps", withBinaryGaps(epoch("GN"))}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltrana::testing

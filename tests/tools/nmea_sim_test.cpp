/*
 * Checks the parts of a simulated NMEA receiver one by one, with no serial line opened. Command
 * lines go through parseOptions, which gives either options or an error text. Track text goes
 * through splitIntoEpochs, while corruptChecksum and lineNoise make damaged output. ratesMatch and
 * Pacer work on plain numbers and made-up time points, so timing is checked without a clock.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "options.h"
#include "platform/sim_line.h"
#include "replay.h"

namespace veltrana::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimOptionsTest, GoodCommandLines) {
  const auto parsed =
      parseOptions({"track.nmea", "--baud", "115200", "--rate", "0", "--fast", "--corrupt-every",
                    "7", "--silent-after", "2.5", "--stop-mid-sentence-after", "3",
                    "--unplug-after", "4", "--seconds", "60", "--record", "out.nmea"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const SimOptions& o = *parsed.options;
  EXPECT_EQ(o.track, "track.nmea");
  EXPECT_EQ(o.baud, 115200u);
  EXPECT_EQ(o.epochsPerSecond, 0.0);
  EXPECT_TRUE(o.fast);
  EXPECT_EQ(o.corruptEvery, 7u);
  EXPECT_EQ(o.silentAfter, 2.5);
  EXPECT_EQ(o.stopMidSentenceAfter, 3.0);
  EXPECT_EQ(o.unplugAfter, 4.0);
  EXPECT_EQ(o.seconds, 60.0);
  EXPECT_EQ(o.recordFile, "out.nmea");

  const auto defaults = parseOptions({});
  ASSERT_TRUE(defaults.options);
  EXPECT_EQ(defaults.options->baud, 4800u);
  EXPECT_EQ(defaults.options->epochsPerSecond, 1.0);
  EXPECT_TRUE(defaults.options->track.empty());
  EXPECT_FALSE(defaults.options->seconds);
}

TEST(SimOptionsTest, BadCommandLinesSayWhatIsWrong) {
  // These cover a missing value, numbers out of range, text that is not wholly a number ("1s" must
  // not pass as 1), an unknown switch and a second track. No list may be empty, since the trace
  // below reads args.front().
  const std::vector<std::vector<std::string>> cases = {
      {"--baud"},       {"--baud", "0"},   {"--baud", "fast"},   {"--baud", "-4800"},
      {"--rate", "-1"}, {"--rate", "nan"}, {"--seconds", "1s"},  {"--corrupt-every", "x"},
      {"--record", ""}, {"--colour"},      {"a.nmea", "b.nmea"}, {"--silent-after", "-2"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const auto parsed = parseOptions(args);
    EXPECT_FALSE(parsed.options);
    EXPECT_FALSE(parsed.error.empty());
  }
}

TEST(ReplayTest, SentencesGroupIntoEpochsByTheirTime) {
  const std::string text =
      "$GPGGA,120000.00,5205.0,N,00507.0,E,1,08,0.9,4.0,M,47.2,M,,*00\r\n"
      "$GPRMC,120000.00,A,5205.0,N,00507.0,E,0.0,0.0,140526,,,A*00\r\n"
      "$GPGSA,A,3,02,,,,,,,,,,,,1.6,0.9,1.3*00\r\n"
      "\r\n"
      "not a sentence\n"
      "$GPGSV,1,1,01,02,61,045,44*00\n"
      "$GPGGA,120001.00,5205.0,N,00507.0,E,1,08,0.9,4.0,M,47.2,M,,*00\r\n"
      "$GPGLL,5205.0,N,00507.0,E,120001.00,A*00\r\n"
      "$GPRMC,120002.00,A,5205.0,N,00507.0,E,0.0,0.0,140526,,,A*00";  // no final newline
  // GGA and RMC carry the time right after the name, GLL in its fifth field, and both places must
  // be read to get 4, 2 and 1 sentences. GSA and GSV have no time and join the epoch already open;
  // the blank line and the plain text are dropped.
  const auto epochs = splitIntoEpochs(text);
  ASSERT_EQ(epochs.size(), 3u);
  EXPECT_EQ(epochs[0].size(), 4u);
  EXPECT_EQ(epochs[1].size(), 2u);
  EXPECT_EQ(epochs[2].size(), 1u);
  for (const auto& epoch : epochs) {
    for (const auto& sentence : epoch) {
      EXPECT_EQ(sentence.front(), '$');
      EXPECT_EQ(sentence.find_first_of("\r\n"), std::string::npos);
    }
  }
  // Sentences before the first time still form an epoch.
  EXPECT_EQ(splitIntoEpochs("$GPGSA,A,1*1E\n$GPGSV,1,1,00*79\n").size(), 1u);
  EXPECT_TRUE(splitIntoEpochs("no sentences here\n").empty());
}

// XORs the characters between '$' and '*', so the '*' must be there to end the loop.
// "$GPGSV,1,1,00*79" gives 0x79.
unsigned checksumOf(const std::string& sentence) {
  unsigned sum = 0;
  for (std::size_t i = 1; i < sentence.rfind('*'); ++i)
    sum ^= static_cast<unsigned char>(sentence[i]);
  return sum;
}

TEST(ReplayTest, ACorruptedChecksumStillLooksLikeOneButNeverMatches) {
  const std::string cases[] = {"$GPGSA,A,1*1E", "$GPGSV,1,1,00*79", "$GPGSA,A,3*0F",
                               "$GPGSA,A,3*0f"};
  for (const auto& sentence : cases) {
    SCOPED_TRACE(sentence);
    const std::string bad = corruptChecksum(sentence);
    ASSERT_EQ(bad.size(), sentence.size());
    EXPECT_EQ(bad.substr(0, bad.size() - 1), sentence.substr(0, sentence.size() - 1));
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(bad.back())));
    // Corruption leaves the text before the '*' alone, so the sum of the original is also the one
    // the damaged sentence would need.
    EXPECT_NE(std::stoul(bad.substr(bad.size() - 2), nullptr, 16), checksumOf(sentence));
  }
  EXPECT_EQ(corruptChecksum("$GPXXX"), "$GPXXX*ZZ");
}

TEST(ReplayTest, LineNoiseNeverHoldsADollar) {
  std::mt19937 random(1);
  for (std::size_t length : {0u, 1u, 82u, 5000u}) {
    const std::string noise = lineNoise(length, random);
    EXPECT_EQ(noise.size(), length);
    EXPECT_EQ(noise.find('$'), std::string::npos);
  }
  // All other byte values do occur: it is noise, not a tame alphabet.
  const std::string lots = lineNoise(100000, random);
  // If the 255 allowed values come up evenly, each is expected about 392 times, so a missing one
  // points to a gap. '%' is the value right after '$'.
  EXPECT_NE(lots.find('\r'), std::string::npos);
  EXPECT_NE(lots.find('\xFF'), std::string::npos);
  EXPECT_NE(lots.find('%'), std::string::npos);
}

TEST(ReplayTest, RatesTalkOnlyWhenClose) {
  struct Case {
    std::uint32_t ours, theirs;
    bool match;
  };
  // 115600 is about 0.35 percent off 115200 and still matches; the closest refused pair differs by
  // a factor of two.
  const Case cases[] = {{4800, 4800, true},   {115200, 115600, true}, {4800, 9600, false},
                        {38400, 4800, false}, {115200, 57600, false}, {14400, 14400, true},
                        {9600, 0, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(ratesMatch(c.ours, c.theirs), c.match) << c.ours << " vs " << c.theirs;
  }
}

TEST(PacerTest, BytesTakeTenBitTimesAndEpochsKeepTheirBeat) {
  const SimClock::time_point start{};
  Pacer pacer(start, 4800, 1.0);
  EXPECT_EQ(pacer.afterSending(480) - start, 1s);  // 480 bytes at 4800 baud
  // An epoch that overran its second pushes the next one back.
  EXPECT_EQ(pacer.nextEpoch() - start, 1s);
  EXPECT_EQ(pacer.afterSending(48) - start, 1100ms);
  EXPECT_EQ(pacer.nextEpoch() - start, 2s);
  // Sending starts at the 2 s that nextEpoch just returned, not at 1.1 s where the line fell idle,
  // so the order of calls matters. 960 bytes take 2 s and end at 4 s; the beat at 3 s has passed
  // by then, and the next epoch waits for the line.
  EXPECT_EQ(pacer.afterSending(960) - start, 4s);
  EXPECT_EQ(pacer.nextEpoch() - start, 4s);

  Pacer backToBack(start, 115200, 0.0);
  // A rate of 0 sets no beat, so the next epoch is due once the line is free: 11520 * 10 / 115200
  // = 1 s.
  backToBack.afterSending(11520);
  EXPECT_EQ(backToBack.nextEpoch() - start, 1s);
}

}  // namespace
}  // namespace veltrana::sim

/*
 * Feeds chunks of bytes to the framer and checks what it leaves in the context: log records,
 * position, checksum flag and link status. Unfinished text waits in the accumulator from one
 * takeRead to the next until its line end arrives; a valid sentence is then logged and marks the
 * link as receiving, while a failed one raises the flag until the next valid one. Each takeRead
 * counts as a pass, an empty one too, and passes without a valid sentence lead to a stall. Link
 * health goes by the fixture's clock instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "receiver/receiver_context.h"
#include "receiver/sentence_framer.h"
#include "receiver/sentence_limits.h"
#include "test_support.h"

namespace veltrana {
namespace {

using testing::bytesOf;
using testing::withChecksum;

const std::string kGga = withChecksum("GPGGA,123519,4916.45,N,12311.12,W,1,08,0.9,545.4,M,,,,");
const std::string kRmc = withChecksum("GNRMC,123520,A,4807.038,N,01131.000,E,0,0,230394,,");
const std::string kGll = withChecksum("GPGLL,4916.45,N,12311.12,W,225444,A");
const std::string kShortA = withChecksum("GPA");
const std::string kShortB = withChecksum("GPB");
// Replaces the last checksum digit by one that surely differs: a '0' becomes '1', anything else
// '0'.
const std::string kBadGga = kGga.substr(0, kGga.size() - 1) + (kGga.back() == '0' ? "1" : "0");

// Each entry of reads is one takeRead. The logged sentences are given without their line ends,
// which the test adds.
struct FramingCase {
  std::string name;
  std::vector<std::string> reads;
  std::vector<std::string> logged;
  // The state of the flag after the last read, not a count: a valid sentence after a bad one
  // brings it back to 0.
  int badChecksumSeen;
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, LogsEveryValidSentenceInOrder) {
  const FramingCase& c = GetParam();
  testing::ContextFixture fixture;
  SentenceFramer framer(fixture.context);
  for (const std::string& read : c.reads) framer.takeRead(bytesOf(read));
  std::vector<std::string> expected;
  for (const std::string& sentence : c.logged) expected.push_back(sentence + "\r\n");
  EXPECT_EQ(fixture.files.recordTexts(), expected);
  EXPECT_EQ(fixture.context.badChecksumSeen, c.badChecksumSeen);
  // Only a valid sentence raises the link, so a case that logs nothing stays not connected.
  EXPECT_EQ(fixture.context.linkStatus, c.logged.empty() ? kLinkNotConnected : kLinkReceiving);
}

std::string withZeros(const std::string& text, std::size_t at) {
  std::string out = text;
  // The length is explicit because the literal would otherwise count as empty.
  out.insert(at, std::string("\0\0", 2));
  return out;
}

// A start cut off by a newer "$G" is dropped without raising the flag, while "$G" with a line end
// counts as a sentence that failed. A sentence too long for the parsers is neither logged nor
// flagged, though its checksum is right.
INSTANTIATE_TEST_SUITE_P(
    Table, Framing,
    ::testing::Values(
        FramingCase{"two sentences in one read", {kGga + "\r\n" + kRmc + "\r\n"}, {kGga, kRmc}, 0},
        FramingCase{"one sentence over three reads",
                    {kGga.substr(0, 10), kGga.substr(10, 30), kGga.substr(40) + "\r\n"},
                    {kGga},
                    0},
        FramingCase{"CR and LF in different reads", {kGga + "\r", "\n"}, {kGga}, 0},
        FramingCase{"junk, a cut-off sentence, then a whole one",
                    {"xy" + kGga.substr(0, 12) + kRmc + "\r\n"},
                    {kRmc},
                    0},
        FramingCase{"a dollar then the rest in the next read",
                    {"noise noise $", kGga.substr(1) + "\r\n"},
                    {kGga},
                    0},
        FramingCase{"sentences after junk are all framed",
                    {"0123456789ABCDEF" + kShortA + "\r\n" + kShortB + "\r\n" + kGga + "\r\n"},
                    {kShortA, kShortB, kGga},
                    0},
        FramingCase{"many short sentences in one read",
                    {kShortA + "\r\n" + kShortB + "\r\n" + kShortA + "\r\n" + kShortB + "\r\n"},
                    {kShortA, kShortB, kShortA, kShortB},
                    0},
        FramingCase{"zero bytes between sentences",
                    {withZeros(kGga + "\r\n" + kRmc + "\r\n", kGga.size() + 2)},
                    {kGga, kRmc},
                    0},
        FramingCase{"zero bytes inside a sentence", {withZeros(kRmc + "\r\n", 9)}, {kRmc}, 0},
        FramingCase{
            "a bad checksum is flagged and skipped", {kRmc + "\r\n" + kBadGga + "\r\n"}, {kRmc}, 1},
        FramingCase{"the next valid sentence clears the flag",
                    {kBadGga + "\r\n" + kRmc + "\r\n"},
                    {kRmc},
                    0},
        FramingCase{"a sentence of another kind is still logged", {kGll + "\r\n"}, {kGll}, 0},
        FramingCase{"$G alone is not a sentence", {"$G\r\n"}, {}, 1},
        FramingCase{"lower case start is not framed", {"$gpgga,1*00\r\n"}, {}, 0},
        FramingCase{"line noise without $G", {"\xff\xfe$P~~\r\n$\r\n%$$"}, {}, 0},
        FramingCase{"a record longer than 99 characters is written whole",
                    {withChecksum("GPGSV,4,1,16," + std::string(120, '7')) + "\r\n"},
                    {withChecksum("GPGSV,4,1,16," + std::string(120, '7'))},
                    0},
        FramingCase{"a sentence longer than the parsers take is no checksum failure",
                    {withChecksum("GPGSV," + std::string(1100, '7')) + "\r\n"},
                    {},
                    0},
        FramingCase{"a sentence longer than the parsers take, then a good one",
                    {withChecksum("GPGSV," + std::string(1100, '7')) + "\r\n" + kGga + "\r\n"},
                    {kGga},
                    0}));

TEST(FramingPasses, ASentenceIsHandledInThePassOfItsLineEnd) {
  testing::ContextFixture fixture;
  SentenceFramer framer(fixture.context);
  // The sentence is complete up to its checksum, yet nothing may be taken from it before the line
  // end.
  framer.takeRead(bytesOf(kGga));
  EXPECT_EQ(fixture.context.linkStatus, kLinkNotConnected);
  EXPECT_EQ(fixture.context.position().latitude, 0.0);
  framer.takeRead(bytesOf("\r\n"));
  EXPECT_EQ(fixture.context.linkStatus, kLinkReceiving);
  EXPECT_NEAR(fixture.context.position().latitude, 49.274166666666666, 1e-9);
  EXPECT_EQ(framer.accumulator(), "");
}

TEST(FramingPasses, NothingIsLoggedWhileLoggingIsOff) {
  testing::ContextFixture fixture;
  fixture.context.loggingEnabled = false;
  SentenceFramer framer(fixture.context);
  framer.takeRead(bytesOf(kGga + "\r\n"));
  // No attempt at a file is made at all, while position and link status are still updated.
  EXPECT_EQ(fixture.files.attempts(), 0);
  EXPECT_EQ(fixture.context.linkStatus, kLinkReceiving);
  EXPECT_NEAR(fixture.context.position().latitude, 49.274166666666666, 1e-9);
}

// A long stream with one corrupted sentence, read 60 bytes at a time.
TEST(FramingPasses, OneBadSentenceInAHundredIsForgottenAtTheNextValidOne) {
  testing::ContextFixture fixture;
  SentenceFramer framer(fixture.context);
  std::string stream;
  // lineEnds[i] is the offset just past sentence i, the number of bytes that must have been read
  // before it is handled.
  std::vector<std::size_t> lineEnds;
  for (int i = 0; i < 100; ++i) {
    // Sentence 40 is the bad one; the others alternate, GGA at even and RMC at odd numbers.
    stream += (i == 40 ? kBadGga : i % 2 == 0 ? kGga : kRmc) + "\r\n";
    lineEnds.push_back(stream.size());
  }
  for (std::size_t at = 0; at < stream.size(); at += 60) {
    framer.takeRead(bytesOf(stream.substr(at, 60)));
    // The last read may be shorter than 60 bytes.
    const std::size_t read = std::min(at + 60, stream.size());
    // Set from the pass that ends the bad sentence until a valid one follows.
    const bool badSeen = read >= lineEnds[40] && read < lineEnds[41];
    EXPECT_EQ(fixture.context.badChecksumSeen, badSeen ? 1 : 0) << "after " << read << " bytes";
  }
  // All but the bad sentence are logged.
  EXPECT_EQ(fixture.files.recordTexts().size(), 99u);
  EXPECT_EQ(fixture.context.linkStatus, kLinkReceiving);
}

TEST(FramingPasses, ResetClearsTheFlag) {
  testing::ContextFixture fixture;
  SentenceFramer framer(fixture.context);
  framer.takeRead(bytesOf(kBadGga + "\r\n"));
  EXPECT_EQ(fixture.context.badChecksumSeen, 1);
  // The flag is in the context, so reset clears it without the framer taking part.
  fixture.context.reset();
  EXPECT_EQ(fixture.context.badChecksumSeen, 0);
}

TEST(FramingBounds, TextThatCannotBecomeASentenceIsDropped) {
  struct Case {
    std::string name;
    std::string first;
    // Bytes given to each takeRead; 5007 hands over the 7 characters of "$GPGGA," and the 5000
    // digits at once.
    std::size_t chunk;
    int badChecksumSeen;
  };
  const std::vector<Case> cases = {
      {"noise without a start", std::string(5000, 'x') + "$", 60, 0},
      {"a start never ended", "$GPGGA," + std::string(5000, '1'), 60, 0},
      {"a start never ended, in one read", "$GPGGA," + std::string(5000, '1'), 5007, 0},
      {"a broken start, then a newer one", "$GPGGA," + std::string(990, '1') + kRmc.substr(0, 20),
       60, 0},
  };
  for (const Case& c : cases) {
    testing::ContextFixture fixture;
    SentenceFramer framer(fixture.context);
    for (std::size_t at = 0; at < c.first.size(); at += c.chunk) {
      framer.takeRead(bytesOf(c.first.substr(at, c.chunk)));
      // Checked after each read: whatever arrives, what is kept may exceed the limit by no more
      // than one chunk.
      ASSERT_LE(framer.accumulator().size(), SentenceFramer::kMaxUnfinished + c.chunk) << c.name;
    }
    // What was kept still frames the sentences that follow.
    const std::string rest = c.name.find("newer") != std::string::npos ? kRmc.substr(20) : kRmc;
    framer.takeRead(bytesOf(rest + "\r\n"));
    EXPECT_EQ(fixture.files.recordTexts(), std::vector<std::string>{kRmc + "\r\n"}) << c.name;
    // Dropping text for its length is no checksum failure, so the flag stays down in these cases.
    EXPECT_EQ(fixture.context.badChecksumSeen, c.badChecksumSeen) << c.name;
  }
}

// Link status after each read; "" is a read that delivered nothing.
struct StallCase {
  std::string name;
  std::vector<std::string> reads;
  // One status for each read: 0 not connected, 1 receiving, 2 stalled.
  std::vector<int> linkStatus;
  int badChecksumSeen = 0;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class Stall : public ::testing::TestWithParam<StallCase> {};

// The count starts with the pass that brought the sentence: after a good sentence at read 0, reads
// 1 to 3 still show 1 and read 4, the fifth pass, shows 2. Before any valid sentence there is no
// link to stall.
TEST_P(Stall, FifthPassWithoutANewSentenceMarksTheLinkStalled) {
  const StallCase& c = GetParam();
  ASSERT_EQ(c.reads.size(), c.linkStatus.size());
  testing::ContextFixture fixture;
  SentenceFramer framer(fixture.context);
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    framer.takeRead(bytesOf(c.reads[i]));
    EXPECT_EQ(fixture.context.linkStatus, c.linkStatus[i]) << "after read " << i;
  }
  EXPECT_EQ(fixture.context.badChecksumSeen, c.badChecksumSeen);
}

const std::string kGgaLine = kGga + "\r\n";
// A valid sentence, then the first 20 characters of another, so the link is up and an unfinished
// start is waiting when the stream breaks off.
const std::string kCut = kGgaLine + kRmc.substr(0, 20);
// Line noise as a receiver heard at the wrong rate sends it: no "$G", no line end.
const std::string kNoise = "~\x80\xf3x\x1b~~\xfe";
// Several of these fill the accumulator behind the waiting start, so text gets dropped while the
// passes are being counted.
const std::string kHeavyNoise(400, '\x9c');

// Where noise contains a line end, it completes the cut sentence, which fails its checksum and
// raises the flag. Neither that nor an outright bad sentence restarts the count, but a good one
// does, even after the link has stalled.
INSTANTIATE_TEST_SUITE_P(
    Table, Stall,
    ::testing::Values(
        StallCase{"silence between sentences",
                  {kGgaLine, "", "", "", "", "", kGgaLine},
                  {1, 1, 1, 1, 2, 2, 1}},
        StallCase{"stop in mid-sentence", {kCut, "", "", "", "", "", ""}, {1, 1, 1, 1, 2, 2, 2}},
        StallCase{"stop in mid-sentence, then noise",
                  {kCut, kNoise, kNoise, kNoise, kNoise, kNoise, kNoise},
                  {1, 1, 1, 1, 2, 2, 2}},
        StallCase{"stop in mid-sentence, then more noise than a sentence holds",
                  {kCut, kHeavyNoise, kHeavyNoise, kHeavyNoise, kHeavyNoise, kHeavyNoise},
                  {1, 1, 1, 1, 2, 2}},
        StallCase{"stop in mid-sentence, then noise with line ends",
                  {kCut, "~\r\n~", kNoise + "\r\n", kNoise, kNoise, kNoise},
                  {1, 1, 1, 1, 2, 2},
                  1},
        StallCase{"only half a sentence ever arrives",
                  {kGgaLine, kRmc.substr(0, 20), "", "", "", "", ""},
                  {1, 1, 1, 1, 2, 2, 2}},
        StallCase{"noise counts like silence",
                  {kGgaLine, "~~~", "~~~", "~~~", "~~~", "~~~"},
                  {1, 1, 1, 1, 2, 2}},
        StallCase{"zero bytes alone are silence",
                  {kGgaLine, std::string(3, '\0'), std::string(3, '\0'), "", ""},
                  {1, 1, 1, 1, 2}},
        StallCase{"sentences keep the link up",
                  {kGgaLine, "", "", "", kGgaLine, "", "", "", kGgaLine},
                  {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        StallCase{"no link yet, no stall", {"", "", "", "", "", ""}, {0, 0, 0, 0, 0, 0}},
        StallCase{"a bad sentence does not keep the link up",
                  {kGgaLine, kBadGga + "\r\n", "", "", "", ""},
                  {1, 1, 1, 1, 2, 2},
                  1}));

// The sentences framed in the last two seconds, read by the clock role's time:
// the link is sick when more than a quarter of them failed their checksum.
TEST(LinkHealthTest, SickWhenMoreThanAQuarterOfTheLastTwoSecondsFailed) {
  struct Read {
    int afterMs;            // since the read before
    std::string sentences;  // 'g' a good sentence, 'b' a bad one, 'n' noise with a "$G"
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
    // Sentences expected within the two seconds; failed counts those among them with a bad
    // checksum.
    std::uint32_t framed;
    std::uint32_t failed;
    bool sick;
    int quietMs;  // since the last good sentence
  };
  // One in four is not sick, because the share must exceed a quarter, while one in three is. After
  // 2500 ms the early good sentence has left the window and two of two have failed; after 2100 ms
  // the three bad ones have left it and only the new good one counts.
  const Case cases[] = {
      {"one bad in three over two seconds", {{0, "g"}, {900, "b"}, {900, "g"}}, 3, 1, true, 0},
      {"one bad among ten", {{0, "ggggbggggg"}}, 10, 1, false, 0},
      {"exactly a quarter", {{0, "gggb"}}, 4, 1, false, 0},
      {"only bad ones", {{0, "g"}, {2500, "bb"}}, 2, 2, true, 2500},
      {"bad ones more than two seconds old", {{0, "bbbg"}, {2100, "g"}}, 1, 0, false, 0},
      {"noise that is no sentence counts for nothing", {{0, "gnnn"}, {300, ""}}, 1, 0, false, 300},
  };
  // The filling alone is as long as a sentence may be, so with "$GP" in front the whole exceeds
  // the limit and is not counted, either as framed or as failed.
  const std::string noise = "$GP" + std::string(kMaxSentenceLength, '~') + "\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ContextFixture fixture;
    SentenceFramer framer(fixture.context);
    for (const Read& read : c.reads) {
      // The clock moves before the bytes are handed over, so the sentences of a read count at that
      // read's time.
      fixture.clock.advance(std::chrono::milliseconds(read.afterMs));
      std::string bytes;
      for (const char kind : read.sentences) {
        bytes += kind == 'g' ? kGga + "\r\n" : kind == 'b' ? kBadGga + "\r\n" : noise;
      }
      framer.takeRead(bytesOf(bytes));
    }
    // Asked at the time of the last read, so quiet is 0 when that read held a good sentence. The
    // empty read after 300 ms serves only to move the clock on.
    const LinkHealth health = fixture.context.linkHealth(fixture.clock.now());
    EXPECT_EQ(health.checksums, (ChecksumWindow::Counts{c.framed, c.failed}));
    EXPECT_EQ(ChecksumWindow::sick(health.checksums), c.sick);
    EXPECT_EQ(health.quiet, std::chrono::milliseconds(c.quietMs));
  }
}

}  // namespace
}  // namespace veltrana

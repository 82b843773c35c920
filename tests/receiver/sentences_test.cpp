/*
 * Feeds whole NMEA sentences to ReceiverContext::dispatchSentence and checks what is left behind:
 * the stored position, the reception state and the noFix flag. Table rows each start from a known
 * position with the fix marked as lost, so stored, kept and cleared values can be told apart. A
 * second test sends several sentences through one context to show how noFix carries over between
 * them, and a third sends a sentence that exactly fills the allowed length. withChecksum frames
 * the sentences, apart from the cut-short ones, and ContextFixture supplies a context over fake
 * devices.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receiver/sentence_limits.h"
#include "test_support.h"

namespace veltrana {
namespace {

using testing::withChecksum;

// A position no sentence below gives, so a change is always visible.
constexpr double kBeforeLatitude = 1.5;
// Neither coordinate is 0, so a row that keeps the position also differs from one that clears it
// to 0, 0.
constexpr double kBeforeLongitude = -2.5;

// One sentence and the state expected after it. S and W make a coordinate negative, N and E leave
// it positive, and an unknown or empty hemisphere gives 0. A minus sign inside a number is
// skipped, so 49-16.45 reads as 4916.45.
struct DispatchCase {
  // Shown through PrintTo in failure messages; the test's own name carries just the row's index.
  std::string name;
  // Dispatch does not insist on a checksum: the row $GPRMC,123519,A,4807.038 has none and still
  // marks reception as started.
  std::string sentence;
  // A sentence without a fix has two outcomes. With coordinates given, quality 0 or status V keeps
  // the old position; with the coordinate fields empty, the position becomes 0, 0 although noFix
  // stays 1.
  double latitude;  // kBeforeLatitude when nothing may be stored
  double longitude;
  // Started once the kind is recognised as GGA, RMC, GSV or GSA, even if a later field is missing
  // or too long. It stays idle for GLL, for GPgga and GPGGAX, for a kind with no comma after it,
  // and for a sentence longer than the buffer.
  std::int32_t receptionState;
  // Quality 0 and status V count as no fix, while an empty quality or the status VA is taken as a
  // fix and clears the flag. A GGA that ends before its quality field leaves the flag alone.
  int noFix;  // before the sentence it is 1: a fix that was lost
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DispatchCase; without it, failures would show the raw bytes of the struct.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

// Each row runs on two fresh contexts, one per text form, so nothing carries over from row to row.
TEST_P(Dispatch, StoresThePositionOfGgaAndRmcOnly) {
  const DispatchCase& c = GetParam();
  testing::ContextFixture fixture;
  ReceiverContext& context = fixture.context;
  context.storePosition(kBeforeLatitude, kBeforeLongitude);
  // Set after storePosition, so the starting value is 1 whatever that call does to the flag. A row
  // expecting 0 thus proves that the sentence cleared it.
  context.noFix = 1;
  context.dispatchSentence(std::string_view(c.sentence));
  // Fields hold degrees and minutes run together: 4916.45 is 49 + 16.45 / 60 = 49.2741666...
  // degrees. The tolerance demands double precision, as a float near 49 has steps of about 4e-6.
  EXPECT_NEAR(context.position().latitude, c.latitude, 1e-9);
  EXPECT_NEAR(context.position().longitude, c.longitude, 1e-9);
  EXPECT_EQ(context.receptionState, c.receptionState);
  EXPECT_EQ(context.noFix, c.noFix);

  // The UTF-16 form of the sentence gives the same.
  testing::ContextFixture wideFixture;
  // A separate context, so a position stored by the narrow run cannot pass for the result of this
  // one.
  wideFixture.context.storePosition(kBeforeLatitude, kBeforeLongitude);
  // Copying char by char is a valid widening only because the sentences are ASCII; a byte above
  // 0x7F could be sign-extended into a different unit.
  const std::u16string wide(c.sentence.begin(), c.sentence.end());
  wideFixture.context.dispatchSentence(std::u16string_view(wide));
  EXPECT_NEAR(wideFixture.context.position().latitude, c.latitude, 1e-9);
  EXPECT_NEAR(wideFixture.context.position().longitude, c.longitude, 1e-9);
}

// Stands in for the longitude of one row. It must overflow the field buffer while the whole
// sentence, 326 characters with its framing, still fits the sentence buffer; otherwise reception
// would stay idle, as in the row with 1000 zeros.
const std::string kLongField(300, '1');

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, Dispatch,
    ::testing::Values(
        DispatchCase{.name = "gga",
            .sentence = withChecksum("GPGGA,123519,4916.45,N,12311.12,W,1,08,0.9,545.4,M,,,,"),
            .latitude = 49.274166666666666, .longitude = -123.18533333333333,
            .receptionState = kReceptionStarted, .noFix = 0},
        DispatchCase{.name = "gga combined talker",
            .sentence = withChecksum("GNGGA,123519,4916.45,N,12311.12,W,1,08,0.9,545.4,M,,,,"),
            .latitude = 49.274166666666666, .longitude = -123.18533333333333,
            .receptionState = kReceptionStarted, .noFix = 0},
        DispatchCase{.name = "gga south",
            .sentence = withChecksum("GPGGA,1,4916.45,S,12311.12,E,1"),
            .latitude = -49.274166666666666, .longitude = 123.18533333333333,
            .receptionState = kReceptionStarted, .noFix = 0},
        DispatchCase{.name = "gga unknown hemisphere letters",
            .sentence = withChecksum("GPGGA,1,4916.45,X,12311.12,,1"),
            .latitude = 0.0, .longitude = 0.0,
            .receptionState = kReceptionStarted, .noFix = 0},
        DispatchCase{.name = "gga without fix and without coordinates",
            .sentence = withChecksum("GPGGA,123519,,,,,0,00,,,M,,M,,"),
            .latitude = 0.0, .longitude = 0.0,
            .receptionState = kReceptionStarted, .noFix = 1},
        DispatchCase{.name = "gga without fix keeps the position",
            .sentence = withChecksum("GPGGA,123519,4916.45,N,12311.12,W,0,00,,,M,,M,,"),
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionStarted, .noFix = 1},
        DispatchCase{.name = "gga without fix, quality last before the star",
            .sentence = withChecksum("GPGGA,123519,4916.45,N,12311.12,W,0"),
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionStarted, .noFix = 1},
        DispatchCase{.name = "gga with an empty quality is a fix",
            .sentence = withChecksum("GPGGA,123519,4916.45,N,12311.12,W,,08"),
            .latitude = 49.274166666666666, .longitude = -123.18533333333333,
            .receptionState = kReceptionStarted, .noFix = 0},
        DispatchCase{.name = "gga minus inside a field",
            .sentence = withChecksum("GPGGA,1,49-16.45,N,-12311.12,E,1"),
            .latitude = 49.274166666666666, .longitude = 123.18533333333333,
            .receptionState = kReceptionStarted, .noFix = 0},
        DispatchCase{.name = "gga cut after latitude hemisphere",
            .sentence = "$GPGGA,123519,4916.45,N",
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionStarted, .noFix = 1},
        DispatchCase{.name = "gga longitude hemisphere last before star",
            .sentence = withChecksum("GPGGA,123519,4916.45,N,12311.12,W"),
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionStarted, .noFix = 1},
        DispatchCase{.name = "gga field longer than its buffer",
            .sentence = withChecksum("GPGGA,1,4916.45,N," + kLongField + ",W,1"),
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionStarted, .noFix = 1},
        DispatchCase{.name = "gga hemisphere longer than its buffer",
            .sentence = withChecksum("GPGGA,1,4916.45," + std::string(40, 'N') + ",12311.12,W,1"),
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionStarted, .noFix = 1},
        DispatchCase{.name = "rmc east",
            .sentence = withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,"),
            .latitude = 48.1173, .longitude = 11.516666666666667,
            .receptionState = kReceptionStarted, .noFix = 0},
        DispatchCase{.name = "rmc west",
            .sentence = withChecksum("GNRMC,123519,A,4807.038,N,01131.000,W,0,0,230394,,"),
            .latitude = 48.1173, .longitude = -11.516666666666667,
            .receptionState = kReceptionStarted, .noFix = 0},
        DispatchCase{.name = "rmc empty longitude hemisphere",
            .sentence = withChecksum("GPRMC,123519,A,4807.038,N,01131.000,,0,0,230394,,"),
            .latitude = 48.1173, .longitude = 0.0,
            .receptionState = kReceptionStarted, .noFix = 0},
        DispatchCase{.name = "rmc void fix keeps the position",
            .sentence = withChecksum("GPRMC,123519,V,4807.038,N,01131.000,E,,,230394,,"),
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionStarted, .noFix = 1},
        DispatchCase{.name = "rmc void fix without coordinates",
            .sentence = withChecksum("GPRMC,123519,V,,,,,,,230394,,"),
            .latitude = 0.0, .longitude = 0.0,
            .receptionState = kReceptionStarted, .noFix = 1},
        DispatchCase{.name = "rmc status compared whole",
            .sentence = withChecksum("GPRMC,123519,VA,4807.038,N,01131.000,E,,,230394,,"),
            .latitude = 48.1173, .longitude = 11.516666666666667,
            .receptionState = kReceptionStarted, .noFix = 0},
        DispatchCase{.name = "rmc cut short",
            .sentence = "$GPRMC,123519,A,4807.038",
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionStarted, .noFix = 1},
        DispatchCase{.name = "gsv marks reception only",
            .sentence = withChecksum("GPGSV,3,1,11,03,03,111,00"),
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionStarted, .noFix = 1},
        DispatchCase{.name = "gsa marks reception only",
            .sentence = withChecksum("GNGSA,A,3,04,05,,09,12"),
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionStarted, .noFix = 1},
        DispatchCase{.name = "gll is not a kind of ours",
            .sentence = withChecksum("GPGLL,4916.45,N,12311.12,W,225444,A"),
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionIdle, .noFix = 1},
        DispatchCase{.name = "kind must end at a comma",
            .sentence = withChecksum("GPGGA"),
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionIdle, .noFix = 1},
        DispatchCase{.name = "kind compared whole",
            .sentence = withChecksum("GPGGAX,1,4916.45,N,12311.12,W,1"),
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionIdle, .noFix = 1},
        DispatchCase{.name = "kind is case sensitive",
            .sentence = withChecksum("GPgga,1,4916.45,N,12311.12,W,1"),
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionIdle, .noFix = 1},
        DispatchCase{.name = "too short for a kind",
            .sentence = "$G",
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionIdle, .noFix = 1},
        DispatchCase{.name = "longer than the sentence buffer",
            .sentence = withChecksum("GPGGA,1,4916.45,N,12311.12,W,1," + std::string(1000, '0')),
            .latitude = kBeforeLatitude, .longitude = kBeforeLongitude,
            .receptionState = kReceptionIdle, .noFix = 1}));
// clang-format on

// A receiver losing its fix and finding it again, as the framer passes it on.
TEST(DispatchFix, NoFixHoldsUntilTheNextValidFix) {
  // One context serves all the steps, so each expectation depends on the sentences before it and
  // the order matters.
  testing::ContextFixture fixture;
  ReceiverContext& context = fixture.context;
  struct Step {
    std::string sentence;
    double latitude;
    int noFix;
  };
  // The second and fourth steps carry latitude 49.0 but no fix, so 48.1173 must remain. The GSV
  // between them must not clear noFix. The last step has quality 1 and stores 49 + 30 / 60 = 49.5.
  const Step steps[] = {
      {withChecksum("GPRMC,1,A,4807.038,N,01131.000,E,,,230394,,"), 48.1173, 0},
      {withChecksum("GPGGA,2,4900.000,N,01131.000,E,0,00,,,M,,M,,"), 48.1173, 1},
      {withChecksum("GPGSV,3,1,11,03,03,111,00"), 48.1173, 1},
      {withChecksum("GPRMC,3,V,4900.000,N,01131.000,E,,,230394,,"), 48.1173, 1},
      {withChecksum("GPGGA,4,4930.000,N,01131.000,E,1,05,,,M,,M,,"), 49.5, 0},
  };
  for (const Step& step : steps) {
    context.dispatchSentence(std::string_view(step.sentence));
    EXPECT_NEAR(context.position().latitude, step.latitude, 1e-6) << step.sentence;
    EXPECT_EQ(context.noFix, step.noFix) << step.sentence;
  }
  context.reset();
  EXPECT_EQ(context.noFix, 0);
}

TEST(DispatchLimits, ASentenceOfTheLongestLengthIsStillParsed) {
  testing::ContextFixture fixture;
  // Ends with the comma after the quality, so the padding forms a later field that has no effect
  // on the position.
  std::string body = "GPGGA,1,4916.45,N,12311.12,W,1,";
  // The 4 is what withChecksum adds: the dollar sign, the star and two checksum digits. The limit
  // must be at least 35, the 31 characters of body plus these 4, or the unsigned subtraction would
  // wrap to a huge count.
  body += std::string(kMaxSentenceLength - 4 - body.size(), '0');
  const std::string sentence = withChecksum(body);
  // Stops the test if the framing ever changes length, since the sentence would then no longer sit
  // exactly on the limit.
  ASSERT_EQ(sentence.size(), kMaxSentenceLength);
  fixture.context.dispatchSentence(std::string_view(sentence));
  EXPECT_NEAR(fixture.context.position().latitude, 49.274166666666666, 1e-9);
}

}  // namespace
}  // namespace veltrana

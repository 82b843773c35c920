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
constexpr double kBeforeLongitude = -2.5;

struct DispatchCase {
  std::string name;
  std::string sentence;
  double latitude;  // kBeforeLatitude when nothing may be stored
  double longitude;
  int receptionState;
  int noFix;  // before the sentence it is 1: a fix that was lost
};

void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, StoresThePositionOfGgaAndRmcOnly) {
  const DispatchCase& c = GetParam();
  testing::ContextFixture fixture;
  ReceiverContext& context = fixture.context;
  context.storePosition(kBeforeLatitude, kBeforeLongitude);
  context.noFix = 1;
  context.dispatchSentence(std::string_view(c.sentence));
  EXPECT_NEAR(context.position().latitude, c.latitude, 1e-9);
  EXPECT_NEAR(context.position().longitude, c.longitude, 1e-9);
  EXPECT_EQ(context.receptionState, c.receptionState);
  EXPECT_EQ(context.noFix, c.noFix);

  // The UTF-16 form of the sentence gives the same.
  testing::ContextFixture wideFixture;
  wideFixture.context.storePosition(kBeforeLatitude, kBeforeLongitude);
  const std::u16string wide(c.sentence.begin(), c.sentence.end());
  wideFixture.context.dispatchSentence(std::u16string_view(wide));
  EXPECT_NEAR(wideFixture.context.position().latitude, c.latitude, 1e-9);
  EXPECT_NEAR(wideFixture.context.position().longitude, c.longitude, 1e-9);
}

const std::string kLongField(300, '1');

INSTANTIATE_TEST_SUITE_P(
    Table, Dispatch,
    ::testing::Values(
        DispatchCase{"gga", withChecksum("GPGGA,123519,4916.45,N,12311.12,W,1,08,0.9,545.4,M,,,,"),
                     49.274166666666666, -123.18533333333333, 1, 0},
        DispatchCase{"gga combined talker",
                     withChecksum("GNGGA,123519,4916.45,N,12311.12,W,1,08,0.9,545.4,M,,,,"),
                     49.274166666666666, -123.18533333333333, 1, 0},
        DispatchCase{"gga south", withChecksum("GPGGA,1,4916.45,S,12311.12,E,1"),
                     -49.274166666666666, 123.18533333333333, 1, 0},
        DispatchCase{"gga unknown hemisphere letters",
                     withChecksum("GPGGA,1,4916.45,X,12311.12,,1"), 0.0, 0.0, 1, 0},
        DispatchCase{"gga without fix and without coordinates",
                     withChecksum("GPGGA,123519,,,,,0,00,,,M,,M,,"), 0.0, 0.0, 1, 1},
        DispatchCase{"gga without fix keeps the position",
                     withChecksum("GPGGA,123519,4916.45,N,12311.12,W,0,00,,,M,,M,,"),
                     kBeforeLatitude, kBeforeLongitude, 1, 1},
        DispatchCase{"gga without fix, quality last before the star",
                     withChecksum("GPGGA,123519,4916.45,N,12311.12,W,0"), kBeforeLatitude,
                     kBeforeLongitude, 1, 1},
        DispatchCase{"gga with an empty quality is a fix",
                     withChecksum("GPGGA,123519,4916.45,N,12311.12,W,,08"), 49.274166666666666,
                     -123.18533333333333, 1, 0},
        DispatchCase{"gga minus inside a field", withChecksum("GPGGA,1,49-16.45,N,-12311.12,E,1"),
                     49.274166666666666, 123.18533333333333, 1, 0},
        DispatchCase{"gga cut after latitude hemisphere", "$GPGGA,123519,4916.45,N",
                     kBeforeLatitude, kBeforeLongitude, 1, 1},
        DispatchCase{"gga longitude hemisphere last before star",
                     withChecksum("GPGGA,123519,4916.45,N,12311.12,W"), kBeforeLatitude,
                     kBeforeLongitude, 1, 1},
        DispatchCase{"gga field longer than its buffer",
                     withChecksum("GPGGA,1,4916.45,N," + kLongField + ",W,1"), kBeforeLatitude,
                     kBeforeLongitude, 1, 1},
        DispatchCase{"gga hemisphere longer than its buffer",
                     withChecksum("GPGGA,1,4916.45," + std::string(40, 'N') + ",12311.12,W,1"),
                     kBeforeLatitude, kBeforeLongitude, 1, 1},
        DispatchCase{"rmc east",
                     withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,"),
                     48.1173, 11.516666666666667, 1, 0},
        DispatchCase{"rmc west", withChecksum("GNRMC,123519,A,4807.038,N,01131.000,W,0,0,230394,,"),
                     48.1173, -11.516666666666667, 1, 0},
        DispatchCase{"rmc empty longitude hemisphere",
                     withChecksum("GPRMC,123519,A,4807.038,N,01131.000,,0,0,230394,,"), 48.1173,
                     0.0, 1, 0},
        DispatchCase{"rmc void fix keeps the position",
                     withChecksum("GPRMC,123519,V,4807.038,N,01131.000,E,,,230394,,"),
                     kBeforeLatitude, kBeforeLongitude, 1, 1},
        DispatchCase{"rmc void fix without coordinates",
                     withChecksum("GPRMC,123519,V,,,,,,,230394,,"), 0.0, 0.0, 1, 1},
        DispatchCase{"rmc status compared whole",
                     withChecksum("GPRMC,123519,VA,4807.038,N,01131.000,E,,,230394,,"), 48.1173,
                     11.516666666666667, 1, 0},
        DispatchCase{"rmc cut short", "$GPRMC,123519,A,4807.038", kBeforeLatitude, kBeforeLongitude,
                     1, 1},
        DispatchCase{"gsv marks reception only", withChecksum("GPGSV,3,1,11,03,03,111,00"),
                     kBeforeLatitude, kBeforeLongitude, 1, 1},
        DispatchCase{"gsa marks reception only", withChecksum("GNGSA,A,3,04,05,,09,12"),
                     kBeforeLatitude, kBeforeLongitude, 1, 1},
        DispatchCase{"gll is not a kind of ours",
                     withChecksum("GPGLL,4916.45,N,12311.12,W,225444,A"), kBeforeLatitude,
                     kBeforeLongitude, 0, 1},
        DispatchCase{"kind must end at a comma", withChecksum("GPGGA"), kBeforeLatitude,
                     kBeforeLongitude, 0, 1},
        DispatchCase{"kind compared whole", withChecksum("GPGGAX,1,4916.45,N,12311.12,W,1"),
                     kBeforeLatitude, kBeforeLongitude, 0, 1},
        DispatchCase{"kind is case sensitive", withChecksum("GPgga,1,4916.45,N,12311.12,W,1"),
                     kBeforeLatitude, kBeforeLongitude, 0, 1},
        DispatchCase{"too short for a kind", "$G", kBeforeLatitude, kBeforeLongitude, 0, 1},
        DispatchCase{"longer than the sentence buffer",
                     withChecksum("GPGGA,1,4916.45,N,12311.12,W,1," + std::string(1000, '0')),
                     kBeforeLatitude, kBeforeLongitude, 0, 1}));

// A receiver losing its fix and finding it again, as the framer passes it on.
TEST(DispatchFix, NoFixHoldsUntilTheNextValidFix) {
  testing::ContextFixture fixture;
  ReceiverContext& context = fixture.context;
  struct Step {
    std::string sentence;
    double latitude;
    int noFix;
  };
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
  std::string body = "GPGGA,1,4916.45,N,12311.12,W,1,";
  body += std::string(kMaxSentenceLength - 4 - body.size(), '0');
  const std::string sentence = withChecksum(body);
  ASSERT_EQ(sentence.size(), kMaxSentenceLength);
  fixture.context.dispatchSentence(std::string_view(sentence));
  EXPECT_NEAR(fixture.context.position().latitude, 49.274166666666666, 1e-9);
}

}  // namespace
}  // namespace veltrana

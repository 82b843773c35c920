// The bundled track must look like a real receiver's output, since the viewer's
// demo and every end-to-end test replay it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "replay.h"

namespace veltrana::sim {
namespace {

// Splits a sentence at its commas after cutting off '$' and the checksum, so field 0 is the name,
// such as GPRMC, and the data start at 1. The sentence must hold a '*'.
std::vector<std::string> fields(const std::string& sentence) {
  std::vector<std::string> result;
  std::stringstream in(sentence.substr(1, sentence.rfind('*') - 1));
  std::string field;
  while (std::getline(in, field, ',')) result.push_back(field);
  // getline yields nothing after a final comma, so the empty last field is added here:
  // "$GPGSA,A,*00" gives three fields, not two.
  if (!sentence.empty() && sentence[sentence.rfind('*') - 1] == ',') result.emplace_back();
  return result;
}

// The leading digits are whole degrees, two for latitude and three for longitude, and the rest is
// minutes: "5205.0" N is 52 + 5/60 = 52.083.
double degrees(const std::string& value, const std::string& hemisphere, int degreeDigits) {
  const double whole = std::stod(value.substr(0, degreeDigits));
  const double minutes = std::stod(value.substr(degreeDigits));
  const double sign = (hemisphere == "S" || hemisphere == "W") ? -1.0 : 1.0;
  return sign * (whole + minutes / 60.0);
}

int secondOfDay(const std::string& time) {
  return std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(2, 2)) * 60 +
         std::stoi(time.substr(4, 2));
}

class SampleTrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binary mode keeps each \r\n as it stands in the file, which the line test depends on.
    std::ifstream in(SAMPLE_TRACK_PATH, std::ios::binary);
    ASSERT_TRUE(in);
    text.assign(std::istreambuf_iterator<char>(in), {});
    epochs = splitIntoEpochs(text);
  }
  std::string text;
  std::vector<Epoch> epochs;
};

TEST_F(SampleTrackTest, EveryLineIsAWellFormedSentenceWithItsChecksum) {
  std::size_t lines = 0;
  for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
       start = end + 2, ++lines) {
    const std::string sentence = text.substr(start, end - start);
    SCOPED_TRACE(sentence);
    ASSERT_TRUE(sentence.starts_with("$GP"));
    ASSERT_LE(sentence.size() + 2, 82u);  // the standard's longest sentence
    const std::size_t star = sentence.rfind('*');
    // Exactly two characters must follow the '*'. If there is no '*', npos + 3 wraps round to 2
    // and fails too.
    ASSERT_EQ(star + 3, sentence.size());
    unsigned sum = 0;
    for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
    EXPECT_EQ(std::stoul(sentence.substr(star + 1), nullptr, 16), sum);
  }
  EXPECT_GT(lines, 0u);
  // The loop stops at the last \r\n, so an unfinished line after it would go unseen without this.
  EXPECT_TRUE(text.ends_with("\r\n"));
}

TEST_F(SampleTrackTest, AFewMinutesAtOneHertzWithEveryKindInEachEpoch) {
  ASSERT_GE(epochs.size(), 120u);
  ASSERT_LE(epochs.size(), 900u);
  int previousTime = -1;
  for (const auto& epoch : epochs) {
    std::string kinds;
    for (const auto& sentence : epoch) kinds += sentence.substr(3, 3) + " ";
    EXPECT_EQ(kinds, "GGA RMC GSA GSV GSV GSV ");
    const auto gga = fields(epoch[0]);
    const auto rmc = fields(epoch[1]);
    EXPECT_EQ(gga[1], rmc[1]);  // one moment
    EXPECT_EQ(gga[2], rmc[3]);  // one position
    EXPECT_EQ(gga[4], rmc[5]);
    EXPECT_EQ(rmc[2], "A");
    // secondOfDay drops the fraction and starts again from 0 at midnight, so the step of 1 below
    // also means that the track may not run past midnight.
    const int time = secondOfDay(gga[1]);
    if (previousTime >= 0) {
      EXPECT_EQ(time, previousTime + 1);
    }
    previousTime = time;
  }
}

TEST_F(SampleTrackTest, TheDriveMovesAsItsSpeedAndCourseSay) {
  constexpr double kMetresPerDegree = 111320.0;
  constexpr double kPi = 3.14159265358979323846;
  double longest = 0.0;
  for (std::size_t i = 1; i < epochs.size(); ++i) {
    const auto before = fields(epochs[i - 1][1]);
    const auto after = fields(epochs[i][1]);
    const double lat0 = degrees(before[3], before[4], 2), lon0 = degrees(before[5], before[6], 3);
    const double lat1 = degrees(after[3], after[4], 2), lon1 = degrees(after[5], after[6], 3);
    const double north = (lat1 - lat0) * kMetresPerDegree;
    const double east = (lon1 - lon0) * kMetresPerDegree * std::cos(lat0 * kPi / 180.0);
    const double moved = std::hypot(north, east);
    const double speed = std::stod(before[7]) * 0.514444;  // knots to m/s, over one second
    SCOPED_TRACE(epochs[i][1]);
    EXPECT_NEAR(moved, speed, 0.5);  // positions are rounded to 0.0001 minute
    if (moved > 2.0) {
      // atan2 with east first measures clockwise from north, as a course does; adding 360 turns
      // -90 for due west into 270.
      const double course = std::fmod(std::atan2(east, north) * 180.0 / kPi + 360.0, 360.0);
      // remainder takes the short way round: 359 against 1 gives 2 degrees, not 358.
      const double off = std::fabs(std::remainder(course - std::stod(before[8]), 360.0));
      EXPECT_LT(off, 5.0);
    }
    EXPECT_LT(speed, 40.0);  // a town drive
    longest = std::max(longest, moved);
  }
  // This also proves that the course check ran at least once, since it is skipped for moves of up
  // to 2 m.
  EXPECT_GT(longest, 5.0);  // it does go somewhere
}

}  // namespace
}  // namespace veltrana::sim

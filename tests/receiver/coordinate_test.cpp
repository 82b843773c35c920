/*
 * Checks how coordinates written as degrees and minutes become signed decimal degrees. The rule
 * adds two reads of the same text: the leading integer divided by 100 for the degrees, and the
 * number from a given offset divided by 60 for the minutes, with the sum multiplied by the sign.
 * Rows worked out by hand fix the rule itself, while strtol and strtod serve as the reference for
 * odd, overflowing and malformed text.
 */
#include "receiver/coordinate.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace veltrana {
namespace {

TEST(ParseCoordinate, GivesDecimalDegrees) {
  struct Case {
    std::string text;
    // Where the minutes begin: 2 after the two degree digits of a latitude, 3 after those of a
    // longitude.
    std::size_t digitOffset;
    int sign;
    double degrees;  // worked out by hand
  };
  // For "4916.45", 4916 / 100 gives 49 and "16.45" / 60 gives 0.274167. In the row with the
  // leading space offset 2 lands on "916.45", so 15.274167 is added to 49 instead.
  const std::vector<Case> cases = {
      {"4916.45", 2, 1, 49.274166666666666},
      {"12311.12", 3, -1, -123.18533333333333},
      {"4807.038", 2, 1, 48.1173},
      {"01131.000", 3, 1, 11.516666666666667},
      {"4960", 2, 1, 50.0},  // sixty minutes are exactly one degree
      {"9000.0000", 2, -1, -90.0},
      {"00000.0001", 3, 1, 1.6666666666666667e-06},
      {"4916.45", 2, 0, 0.0},  // unknown hemisphere
      {"", 2, 1, 0.0},
      {"4", 2, 1, 0.0},   // no character at the offset: no minutes
      {"49", 2, 1, 0.0},  // 49 / 100 truncates to 0
      {"abc", 2, 1, 0.0},
      {"4916ab", 2, 1, 49.266666666666666},
      {" 4916.45", 2, 1, 64.27416666666667},  // strtol skips the space, strtod does not move
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(parseCoordinate(c.text, c.digitOffset, c.sign), c.degrees, 1e-12)
        << "'" << c.text << "'";
  }
}

TEST(ParseCoordinate, HemisphereSigns) {
  struct Case {
    std::string field;
    int latitude;
    int longitude;
  };
  // Each function answers 0 for the other axis's letters, for an empty field and for lower case,
  // and a sign of 0 turns the coordinate into 0.
  for (const Case& c : std::vector<Case>{
           {"N", 1, 0}, {"S", -1, 0}, {"E", 0, 1}, {"W", 0, -1}, {"", 0, 0}, {"n", 0, 0}}) {
    EXPECT_EQ(latitudeSign(c.field), c.latitude) << c.field;
    EXPECT_EQ(longitudeSign(c.field), c.longitude) << c.field;
  }
}

// The standard conversions are the reference for what the coordinate rule reads.
const std::vector<std::string> kNumberTexts = {"12",
                                               "  12",
                                               "\t\n12",
                                               "+12",
                                               "-12",
                                               "+-12",
                                               "--12",
                                               "12abc",
                                               "abc",
                                               "",
                                               "0x1A",
                                               "0X1a",
                                               "1e3",
                                               " .5",
                                               ".",
                                               "5.",
                                               "1e",
                                               "1e+",
                                               "-0",
                                               "inf",
                                               "-INF",
                                               "nan",
                                               "+",
                                               "007",
                                               "0x",
                                               "0x1p3",
                                               "1e400",
                                               "-1e400",
                                               "1e-400",
                                               "2.5e-310",
                                               "3.14159265358979323846",
                                               "9223372036854775807",
                                               "9223372036854775808",
                                               "-9223372036854775808",
                                               "-9223372036854775809",
                                               "99999999999999999999999"};

TEST(LeadingNumbers, ReadLikeStrtol) {
  for (const std::string& text : kNumberTexts) {
    // Base 10 makes "0x1A" read as 0 and "007" as 7. Values out of range clamp to the limits of
    // long, whatever its width on the platform.
    EXPECT_EQ(leadingInteger(text), std::strtol(text.c_str(), nullptr, 10)) << "'" << text << "'";
  }
}

TEST(LeadingNumbers, ReadLikeStrtod) {
  for (const std::string& text : kNumberTexts) {
    char* stop = nullptr;
    // strtod leaves stop at the start of the text when it converts nothing.
    double expected = std::strtod(text.c_str(), &stop);
    // Without a conversion the result is +0 (Windows' C library says -0 for "--12").
    if (stop == text.c_str()) expected = 0.0;
    const double actual = leadingDouble(text);
    // NaN compares unequal to itself, so it needs its own check.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(actual)) << "'" << text << "'";
    } else {
      EXPECT_EQ(actual, expected) << "'" << text << "'";
      // -0.0 equals 0.0, so only the sign bit shows that "-0" keeps its minus.
      EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << "'" << text << "'";
    }
  }
}

TEST(ParseCoordinate, FollowsTheStandardConversionsForAnyText) {
  std::vector<std::string> texts = kNumberTexts;
  // These texts make the two reads differ: in "4900x1p3" the integer stops at 4900, while offset 3
  // starts at "0x1p3", a hexadecimal 8 minutes.
  for (const char* text : {"4916.45", "12311.12", "0000.0000", "4916", "49160.5e1", "4900x1p3",
                           "49 16.5", "49+16.5", "49.5", "4916.", "491", "12345678901234567.5",
                           "123456789012345678901234.5", "9999.99999999999999"}) {
    texts.emplace_back(text);
  }
  for (const std::string& text : texts) {
    for (const std::size_t offset : {2u, 3u}) {
      const std::string t = text.empty() ? "0" : text;
      // An offset at or past the end means no minutes, and the check keeps the pointer within the
      // string.
      const double minutes = offset < t.size() ? std::strtod(t.c_str() + offset, nullptr) : 0.0;
      // The division is done on integers and truncates, so "491" gives 4 degrees and "-12" gives
      // 0.
      const double degrees = static_cast<double>(std::strtol(t.c_str(), nullptr, 10) / 100);
      // The results are compared exactly, so the order of the operations matters: another order
      // could round differently.
      const double expected = (minutes / 60.0 + degrees) * -1;
      const double actual = parseCoordinate(text, offset, -1);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << "'" << text << "' at " << offset;
      } else {
        EXPECT_EQ(actual, expected) << "'" << text << "' at " << offset;
      }
    }
  }
}

TEST(LeadingNumbers, ReadOnlyTheirOwnText) {
  // A view into a longer text must not read past its end.
  const std::string text = "12345";
  // The view has no terminator after "12"; a conversion relying on one would read on and give
  // 12345.
  EXPECT_EQ(leadingInteger(std::string_view(text).substr(0, 2)), 12);
  EXPECT_EQ(leadingDouble(std::string_view(text).substr(1, 2)), 23.0);
}

}  // namespace
}  // namespace veltrana

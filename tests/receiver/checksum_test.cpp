/*
 * Runs a table of sentences, right and wrong, through the context's checksum verification. The one
 * test body gives each row to the narrow and to the UTF-16 overload, which must agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace veltrana {
namespace {

struct ChecksumCase {
  std::string sentence;
  bool valid;
};

class Checksum : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(Checksum, AcceptsOnlyAStarAndTwoMatchingHexDigits) {
  testing::ContextFixture fixture;
  const ChecksumCase& c = GetParam();
  EXPECT_EQ(fixture.context.verifyChecksum(std::string_view(c.sentence)), c.valid);
  // Copying by iterators turns each char into one char16_t, which is enough because the rows are
  // plain ASCII.
  const std::u16string wide(c.sentence.begin(), c.sentence.end());
  EXPECT_EQ(fixture.context.verifyChecksum(std::u16string_view(wide)), c.valid);
}

// The characters between "$" and "*" XOR to 0x47 here and to 0x6A in kRmc.
const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
const std::string kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";

// "$G*47" holds because 'G' itself is 0x47, and "$*00" because an empty body XORs to zero. Without
// the leading "$" a row is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Checksum,
    ::testing::Values(ChecksumCase{kGga + "*47", true}, ChecksumCase{kRmc + "*6A", true},
                      ChecksumCase{kRmc + "*6a", true}, ChecksumCase{kGga + "*48", false},
                      ChecksumCase{kGga + "*4", false}, ChecksumCase{kGga + "*047", false},
                      ChecksumCase{kGga + "*4G", false}, ChecksumCase{kGga + "47", false},
                      ChecksumCase{kGga, false}, ChecksumCase{kGga + "* 47", false},
                      ChecksumCase{kGga + "*0x47", false},
                      // Body "GP,<" XORs to 0x07: a sign or a prefix is no digit.
                      ChecksumCase{"$GP,<*07", true}, ChecksumCase{"$GP,<*+7", false},
                      ChecksumCase{"$GP,<*-7", false}, ChecksumCase{"$GP,<*7", false},
                      ChecksumCase{"$G", false}, ChecksumCase{"$G*47", true},
                      ChecksumCase{"$*00", true}, ChecksumCase{"", false},
                      ChecksumCase{"GPGGA,1*47", false}));

}  // namespace
}  // namespace veltrana

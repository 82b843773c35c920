/*
 * Runs nextField over a table of texts and checks three results for each: the copied field,
 * whether it ended at a comma, and the position left behind. Every row starts from a freshly
 * filled buffer, so one case cannot influence the next.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "receiver/receiver_context.h"

namespace veltrana {
namespace {

struct FieldCase {
  std::string text;
  std::size_t position;
  std::size_t endIndex;
  std::size_t capacity;
  std::string field;
  bool endedAtComma;
  std::size_t positionAfter;
};

TEST(NextField, CopiesUpToTheStopCharacter) {
  // Only a comma moves the position, to just past it; every other ending leaves it where it was.
  // In "-12.5,N" the minus is dropped from the field but still counts in the text, so the position
  // goes to 6.
  const std::vector<FieldCase> cases = {
      {"ab,cd", 0, 5, 32, "ab", true, 3},     {"ab,cd", 3, 5, 32, "cd", false, 3},
      {",,", 0, 2, 32, "", true, 1},          {"12.5*4F", 0, 7, 32, "12.5", false, 0},
      {"ab\r\n", 0, 4, 32, "ab", false, 0},   {std::string("ab\0,c", 5), 0, 5, 32, "ab", false, 0},
      {"-12.5,N", 0, 7, 32, "12.5", true, 6}, {"1-2-3,", 0, 6, 32, "123", true, 6},
      {"abc,def", 0, 2, 32, "ab", false, 0},  // the end index cuts the field
      {"abc,def", 7, 7, 32, "", false, 7},    // starts at the end: empty
      {"abc,", 0, 4, 4, "abc", true, 4},      // fits exactly with its terminator
      {"abcd,", 0, 5, 4, "abc", false, 0},    // too long: cut and refused
      {"abc,", 0, 4, 1, "", false, 0},
  };
  for (const FieldCase& c : cases) {
    std::array<char, 40> destination;
    destination.fill('#');
    std::size_t position = c.position;
    EXPECT_EQ(ReceiverContext::nextField(destination.data(), c.capacity, c.text.data(), position,
                                         c.endIndex),
              c.endedAtComma)
        << c.text;
    EXPECT_EQ(std::string(destination.data()), c.field) << c.text;
    EXPECT_EQ(position, c.positionAfter) << c.text;
    // Nothing is written past the terminator's room.
    for (std::size_t i = c.capacity; i < destination.size(); ++i) {
      ASSERT_EQ(destination[i], '#') << c.text << " at " << i;
    }
  }
}

}  // namespace
}  // namespace veltrana

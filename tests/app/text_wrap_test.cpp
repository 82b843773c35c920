#include "app/text_wrap.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// Ten pixels a character.
int tenEach(std::u16string_view text) { return static_cast<int>(text.size()) * 10; }

TEST(TextWrapTest, BreaksAtSpacesInsideLongWordsAndEndsAnOverflowWithAnEllipsis) {
  struct Case {
    const char* name;
    std::u16string text;
    std::size_t maxLines;
    std::vector<std::u16string> lines;
  };
  const Case cases[] = {
      {"fits", u"no fix", 3, {u"no fix"}},
      {"at spaces", u"no GPS receiver found", 3, {u"no GPS", u"receiver", u"found"}},
      {"runs of spaces", u"  a   b  ", 3, {u"a b"}},
      {"a word wider than the line", u"/dev/ttyUSB0 x", 3, {u"/dev/ttyU", u"SB0 x"}},
      {"too many lines", u"aaaa bbbb cccc dddd eeee", 2, {u"aaaa bbbb", u"cccc ddd\u2026"}},
      {"empty", u"", 3, {}},
      {"no lines", u"aaaa", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At 90 pixels a line holds nine characters. The ellipsis counts as one, so "cccc dddd" loses
    // its last letter to make room.
    EXPECT_EQ(wrapText(c.text, 90, c.maxLines, tenEach), c.lines);
  }
}

}  // namespace
}  // namespace veltrana

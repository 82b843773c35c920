/*
 * Checks the conversions between byte text and UTF-16, in Windows-1252 and in UTF-8, and the
 * search for an NMEA talker. The cases concentrate on the edges: bytes above 0x7F, block
 * boundaries in long text, characters with no counterpart, small destinations and malformed input.
 * The tests share no state.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "receiver/nmea_text.h"

namespace veltrana {
namespace {

TEST(AnsiText, EveryByteSurvivesTheRoundTrip) {
  std::vector<std::uint8_t> all;
  // Starting at 1 leaves out the terminator value and puts byte i + 1 at index i, which the
  // failure message below relies on.
  for (int byte = 1; byte < 256; ++byte) all.push_back(static_cast<std::uint8_t>(byte));
  std::u16string wide;
  platform::appendAnsiToUtf16(all, wide);
  ASSERT_EQ(wide.size(), all.size());
  // One element more than the text for the terminator, which the returned count leaves out. The
  // 'x' filling shows that the terminator was really written.
  std::vector<char> back(all.size() + 1, 'x');
  ASSERT_EQ(platform::utf16ToAnsi(wide, back), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Without the cast, bytes from 0x80 up would compare as negative numbers where char is signed.
    EXPECT_EQ(static_cast<std::uint8_t>(back[i]), all[i]) << "byte " << i + 1;
  }
  EXPECT_EQ(back[all.size()], '\0');
}

TEST(AnsiText, MapsThroughWindows1252) {
  struct Case {
    std::uint8_t byte;
    char16_t unit;
  };
  // Windows-1252 departs from Latin-1 between 0x80 and 0x9F: 0x80 is the euro sign. 0x81 has no
  // character there and keeps its own number; from 0xA0 up the numbers agree again.
  for (const Case& c : std::vector<Case>{{'A', u'A'},
                                         {0x80, u'\u20AC'},
                                         {0x81, u'\u0081'},
                                         {0x9F, u'\u0178'},
                                         {0xA0, u'\u00A0'},
                                         {0xE9, u'\u00E9'}}) {
    std::u16string wide;
    platform::appendAnsiToUtf16(std::array{c.byte}, wide);
    EXPECT_EQ(wide, std::u16string(1, c.unit)) << int(c.byte);
  }
}

// Long text goes eight bytes at a time: every byte must come out as it does
// alone, wherever it stands, after whatever was already in the string.
TEST(AnsiText, LongTextMapsAsEachByteDoesAlone) {
  // Serves as a lookup table indexed by byte value, which holds because each call appends exactly
  // one unit, even for byte 0.
  std::u16string alone;
  for (int byte = 0; byte < 256; ++byte) {
    platform::appendAnsiToUtf16(std::array{static_cast<std::uint8_t>(byte)}, alone);
  }
  // With blocks of eight these give one block, one and 7 left over, two exactly, two and 1, and
  // ten and 3.
  for (const std::size_t length : {8u, 15u, 16u, 17u, 83u}) {
    // Steps of 3 reach every offset within a block of eight once the text is long enough, as at
    // length 83.
    for (std::size_t at = 0; at < length; at += 3) {
      for (int byte = 0; byte < 256; ++byte) {
        std::vector<std::uint8_t> text(length, 'A');
        text[at] = static_cast<std::uint8_t>(byte);
        // Text already present must survive, and it shifts each result by one, hence 1 + at below.
        std::u16string wide = u"$";
        platform::appendAnsiToUtf16(text, wide);
        std::u16string expected(length + 1, u'A');
        expected[0] = u'$';
        expected[1 + at] = alone[static_cast<std::size_t>(byte)];
        ASSERT_EQ(wide, expected) << "length " << length << " at " << at << " byte " << byte;
      }
    }
  }
}

// A surrogate pair yields a single question mark, not two, so four units come out as three
// characters.
TEST(AnsiText, UnitsWithoutAnAnsiFormBecomeQuestionMarks) {
  std::array<char, 8> out{};
  // Greek alpha, then an emoji as one surrogate pair, then 'z'.
  EXPECT_EQ(platform::utf16ToAnsi(u"\u03B1\U0001F600z", out), 3u);
  EXPECT_STREQ(out.data(), "??z");
}

// The terminator takes one place of the room: with room 3, "ab" and a zero are written and 2 is
// returned. With room 0 nothing is written, not even the terminator.
TEST(AnsiText, NeverWritesBeyondTheDestination) {
  for (std::size_t room = 0; room < 5; ++room) {
    std::array<char, 8> out;
    out.fill('#');
    const std::size_t written = platform::utf16ToAnsi(u"abcdef", std::span(out).first(room));
    EXPECT_EQ(written, room == 0 ? 0 : room - 1);
    if (room > 0) {
      EXPECT_EQ(out[room - 1], '\0');
    }
    for (std::size_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << room;
  }
}

TEST(AnsiText, ToNarrowStopsAtTheFirstZeroUnit) {
  std::array<char, 16> out;
  out.fill('#');
  // The explicit length 7 is needed, as a view built from the bare literal would itself end at the
  // zero.
  EXPECT_EQ(toNarrow(std::u16string_view(u"$GP\0GGA", 7), out), 3u);
  EXPECT_STREQ(out.data(), "$GP");
}

TEST(Utf8Text, ConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // Covers sequences of one to four bytes; the four-byte one becomes a surrogate pair.
  for (const Case& c : std::vector<Case>{{"", u""},
                                         {"LogFile/2026_12_15.txt", u"LogFile/2026_12_15.txt"},
                                         {"\xC3\xA9", u"\u00E9"},
                                         {"\xE2\x82\xAC", u"\u20AC"},
                                         {"\xF0\x9F\x98\x80", u"\U0001F600"}}) {
    EXPECT_EQ(platform::utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(platform::utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Utf8Text, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // A truncated sequence gives one replacement, while an overlong form or an encoded surrogate
  // gives one per byte. The first literal is split because \xFFb would be read as a single hex
  // escape.
  for (const Case& c : std::vector<Case>{{"a\xFF"
                                          "b",
                                          u"a\uFFFDb"},
                                         {"\xC3", u"\uFFFD"},
                                         {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong '/'
                                         {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}}) {
    EXPECT_EQ(platform::utf8ToUtf16(c.utf8), c.utf16);
  }
  // A high surrogate without its partner becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(platform::utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(NmeaTalker, AcceptsTheSatelliteSystemsTalkers) {
  struct Case {
    std::string text;
    bool expected;
  };
  // The talker may stand anywhere in the text, but its case counts and "$G" alone is too short.
  for (const Case& c : std::vector<Case>{{"$GPGGA", true},
                                         {"junk$GNRMC", true},
                                         {"$GLGSV", true},
                                         {"$GAGSV", true},
                                         {"$GBGSV", true},
                                         {"$GQGSV", true},
                                         {"$GX", false},
                                         {"$gpgga", false},
                                         {"$PGRMZ", false},
                                         {"$G", false},
                                         {"", false}}) {
    EXPECT_EQ(containsNmeaTalker(std::string_view(c.text)), c.expected) << c.text;
    const std::u16string wide(c.text.begin(), c.text.end());
    EXPECT_EQ(containsNmeaTalker(std::u16string_view(wide)), c.expected) << c.text;
    const std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
    EXPECT_EQ(containsNmeaTalker(std::span<const std::uint8_t>(bytes)), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace veltrana

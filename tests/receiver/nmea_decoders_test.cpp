/*
 * Checks the field parsers, the comma splitter and the sentence decoders, each called on its own
 * text with no state carried between calls. Sentence bodies get their '$' and checksum from
 * withChecksum, then a decoder returns an optional. Two kinds of nothing are kept apart: the whole
 * result is empty when the sentence is of another type or too short, while an empty field leaves
 * just that member unknown. The splitter is held against plainSplit, a simple version of the same
 * rule.
 */
#include "receiver/nmea_decoders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/checksum.h"

namespace veltrana::nmea {
namespace {

// In degrees, about a tenth of a millimetre on the ground. Minutes divided by 60 seldom have an
// exact binary value, so equality would be too strict.
constexpr double kTolerance = 1e-9;

TEST(NmeaFields, ReadTimesDatesAndCoordinatesOrSayUnknown) {
  EXPECT_EQ(parseTimeOfDay("093000.00"), 9 * 3600000 + 30 * 60000);
  // A fraction is read by its place, not as a count of hundredths: .5 is 500 ms.
  EXPECT_EQ(parseTimeOfDay("235959.5"), 86399500);
  EXPECT_EQ(parseTimeOfDay("235960"), 86399999) << "a leap second stays within the day";
  EXPECT_EQ(parseTimeOfDay("093000"), 34200000);
  // Hour 24, minute 60, letters and a sign give no time at all, unlike the second 60 above, which
  // is held at the last millisecond of the day.
  for (const char* bad : {"", "2400", "246000", "1260", "12ab00", "1200-1"}) {
    EXPECT_EQ(parseTimeOfDay(bad), std::nullopt) << bad;
  }
  // Two-digit years fall into two centuries: 26 is 2026, 99 is 1999. The brackets round Date{...}
  // keep the macro from splitting it at its commas.
  EXPECT_EQ(parseDate("140526"), (Date{2026, 5, 14}));
  EXPECT_EQ(parseDate("010199"), (Date{1999, 1, 1}));
  for (const char* bad : {"", "1405", "320526", "141326", "0005 6"}) {
    EXPECT_EQ(parseDate(bad), std::nullopt) << bad;
  }
  // The two digits before the point are minutes: 5205.4426 is 52 degrees and 5.4426 minutes, or
  // 52.09071. A longitude has three degree digits, so 00507.3008 is 5 degrees and 7.3008 minutes.
  EXPECT_NEAR(*parseLatitude("5205.4426", "N"), 52.0 + 5.4426 / 60.0, kTolerance);
  EXPECT_NEAR(*parseLatitude("3351.0000", "S"), -(33.0 + 51.0 / 60.0), kTolerance);
  EXPECT_NEAR(*parseLongitude("00507.3008", "W"), -(5.0 + 7.3008 / 60.0), kTolerance);
  EXPECT_EQ(parseLatitude("", ""), std::nullopt) << "no position is not 0, 0";
  EXPECT_EQ(parseLatitude("5205.4426", ""), std::nullopt) << "a hemisphere is needed";
  EXPECT_EQ(parseLatitude("5260.0000", "N"), std::nullopt) << "60 minutes";
  EXPECT_EQ(parseLatitude("9100.0000", "N"), std::nullopt);
  EXPECT_EQ(parseLongitude("18100.0000", "E"), std::nullopt);
  EXPECT_EQ(parseLatitude("5205.44x6", "N"), std::nullopt);
  EXPECT_EQ(parseNumber(""), std::nullopt) << "an empty field is no value, never zero";
  EXPECT_EQ(parseNumber("1.5e3"), std::nullopt);
  EXPECT_EQ(parseNumber("-12.5"), -12.5);
}

// The fields as a plain split gives them: up to the '*', cut at every ','.
std::vector<std::string_view> plainSplit(std::string_view sentence) {
  if (!sentence.empty() && sentence.front() == '$') sentence.remove_prefix(1);
  // Without a star find gives npos, and substr then keeps the whole text.
  sentence = sentence.substr(0, sentence.find('*'));
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t comma = sentence.find(',', start);
    // At the last field comma is npos, and substr cuts the huge count to what is left. An empty
    // sentence therefore yields one empty field, not none.
    fields.push_back(sentence.substr(start, comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

TEST(NmeaFields, SplitLikeAPlainSplitWhereverCommasAndTheStarFall) {
  const std::string sentences[] = {
      withChecksum("GPGSV,3,1,10,02,61,045,44,05,33,102,43,07,18,315,38,09,72,211,46,1"),
      withChecksum("GNGSA,A,3,,,,,,,,,,,,,1.6,99.99,1.3,4"),
      withChecksum(",,,,,,,,"),
      "$GPGGA,1,2*3,4,5",
      "$NO_COMMAS_AT_ALL_IN_SIXTEEN+",
      ""};
  for (const std::string& sentence : sentences) {
    // Every length moves the end and the star against the eight-byte words.
    for (std::size_t length = 0; length <= sentence.size(); ++length) {
      const std::string_view text = std::string_view(sentence).substr(0, length);
      const SentenceFields fields(text);
      const auto expected = plainSplit(text);
      // Stops here on a mismatch, since the loop below indexes fields up to the expected size.
      ASSERT_EQ(fields.size(), expected.size()) << text;
      for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(fields[i], expected[i]) << text;
    }
  }
  // A plain split would give 101 fields; the count stops at the limit instead.
  const std::string many(100, ',');
  EXPECT_EQ(SentenceFields(many).size(), SentenceFields::kMaxFields);
}

TEST(NmeaDecoders, GgaWithEveryFieldAndWithout) {
  const auto full =
      decodeGga(withChecksum("GPGGA,093000.00,5205.4426,N,00507.3008,E,2,08,0.9,"
                             "-4.5,M,47.2,M,,"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->time, 34200000);
  EXPECT_NEAR(*full->latitude, 52.09071, kTolerance);
  EXPECT_EQ(full->quality, Quality::Differential);
  EXPECT_EQ(full->satellitesUsed, 8);
  EXPECT_EQ(full->hdop, 0.9);
  EXPECT_EQ(full->altitude, -4.5);
  EXPECT_EQ(full->geoidSeparation, 47.2);

  const auto empty = decodeGga(withChecksum("GNGGA,,,,,,0,,99.99,,,,,,"));
  ASSERT_TRUE(empty) << "a receiver without a fix sends empty fields";
  EXPECT_EQ(empty->time, std::nullopt);
  EXPECT_EQ(empty->latitude, std::nullopt);
  EXPECT_EQ(empty->quality, Quality::NoFix);
  EXPECT_EQ(empty->satellitesUsed, std::nullopt);
  EXPECT_EQ(empty->hdop, std::nullopt) << "99.99 means unknown";
  EXPECT_EQ(empty->altitude, std::nullopt);

  // First a GGA that breaks off too early, then a complete sentence of another type: both are
  // refused whole.
  EXPECT_EQ(decodeGga(withChecksum("GPGGA,093000.00,5205.4426,N")), std::nullopt);
  EXPECT_EQ(decodeGga(withChecksum("GPRMC,093000.00,A,5205.4426,N,00507.3008,E,0.0,68.0,"
                                   "140526,2.1,E,A")),
            std::nullopt);
}

TEST(NmeaDecoders, RmcOfNmea23And410) {
  const auto rmc = decodeRmc(
      withChecksum("GNRMC,235959.00,A,5205.4426,N,00507.3008,E,12.5,360.0,311226,2.1,W,D,V"));
  ASSERT_TRUE(rmc);
  EXPECT_TRUE(rmc->valid);
  EXPECT_EQ(rmc->date, (Date{2026, 12, 31}));
  EXPECT_EQ(rmc->speedKnots, 12.5);
  EXPECT_EQ(rmc->course, 0.0) << "360 degrees is north";
  EXPECT_EQ(rmc->magneticVariation, -2.1) << "west is negative";
  EXPECT_EQ(rmc->mode, 'D');
  EXPECT_EQ(rmc->navigationalStatus, 'V');

  const auto old = decodeRmc(withChecksum("GPRMC,093000,V,,,,,,,140526,,"));
  ASSERT_TRUE(old) << "NMEA 2.0 has no mode field";
  EXPECT_FALSE(old->valid);
  EXPECT_EQ(old->speedKnots, std::nullopt);
  EXPECT_EQ(old->course, std::nullopt);
  // The character with code 0, not the digit '0', stands for a mode that was not sent.
  EXPECT_EQ(old->mode, 0);
}

TEST(NmeaDecoders, GsaKeepsOnlyFilledSlotsAndItsSystem) {
  // The empty second slot is skipped and the numbers close up, so 07 lands at index 1.
  const auto gsa = decodeGsa(withChecksum("GNGSA,A,3,02,,07,,,,,,,,,,1.6,99.99,1.3,4"));
  ASSERT_TRUE(gsa);
  EXPECT_EQ(gsa->mode, FixMode::ThreeD);
  ASSERT_EQ(gsa->usedCount, 2u) << "padded empty slots are no satellites";
  EXPECT_EQ(gsa->used[0], 2);
  EXPECT_EQ(gsa->used[1], 7);
  EXPECT_EQ(gsa->pdop, 1.6);
  EXPECT_EQ(gsa->hdop, std::nullopt);
  EXPECT_EQ(gsa->systemId, 4);
  EXPECT_EQ(decodeGsa(withChecksum("GPGSA,A,1,,,,,,,,,,,,,,,"))->mode, FixMode::NoFix);
}

TEST(NmeaDecoders, VtgZdaGnsGll) {
  const auto vtg = decodeVtg(withChecksum("GPVTG,68.0,T,65.9,M,12.3,N,22.8,K,A"));
  ASSERT_TRUE(vtg);
  EXPECT_EQ(vtg->courseTrue, 68.0);
  EXPECT_EQ(vtg->speedKmh, 22.8);
  EXPECT_EQ(vtg->mode, 'A');
  // Without the letters the values move forward: knots are the third field here, but the fifth in
  // the form above.
  const auto oldVtg = decodeVtg(withChecksum("GPVTG,68.0,65.9,12.3,22.8"));
  ASSERT_TRUE(oldVtg) << "before NMEA 2.3 the unit letters were not sent";
  EXPECT_EQ(oldVtg->speedKnots, 12.3);

  const auto zda = decodeZda(withChecksum("GPZDA,000001.00,01,01,2027,-01,00"));
  ASSERT_TRUE(zda);
  EXPECT_EQ(zda->time, 1000);
  EXPECT_EQ(zda->date, (Date{2027, 1, 1}));
  EXPECT_EQ(zda->zoneHours, -1);
  // A missing date leaves the sentence readable and the date unknown.
  EXPECT_EQ(decodeZda(withChecksum("GPZDA,000001.00,,,,,"))->date, std::nullopt);

  const auto gns =
      decodeGns(withChecksum("GNGNS,093000.00,5205.4426,N,00507.3008,E,AAN,14,0.8,4.0,47.2,,,V"));
  ASSERT_TRUE(gns);
  // The sentence text is gone by now, so the letters must live in the result itself.
  EXPECT_EQ(gns->modes(), "AAN");
  EXPECT_EQ(gns->satellitesUsed, 14);
  EXPECT_EQ(gns->altitude, 4.0);

  const auto gll = decodeGll(withChecksum("GPGLL,5205.4426,N,00507.3008,E,093000.00,A,A"));
  ASSERT_TRUE(gll);
  EXPECT_TRUE(gll->valid);
  EXPECT_EQ(gll->time, 34200000);
  EXPECT_TRUE(decodeGll(withChecksum("GPGLL,5205.4426,N,00507.3008,E")))
      << "NMEA 1.5 ends after the longitude";
}

TEST(NmeaDecoders, TalkerDoesNotMatterButProprietarySentencesAreNotRead) {
  const std::string body = ",093000.00,5205.4426,N,00507.3008,E,1,08,0.9,4.0,M,47.2,M,,";
  for (const char* talker : {"GP", "GN", "GL", "GA", "GB", "BD", "GQ", "QZ", "GI"}) {
    EXPECT_TRUE(decodeGga(withChecksum(std::string(talker) + "GGA" + body))) << talker;
  }
  // This too ends in GGA after two characters; the leading P is what marks it as proprietary.
  EXPECT_FALSE(decodeGga(withChecksum("PGGGA" + body)));
}

}  // namespace
}  // namespace veltrana::nmea

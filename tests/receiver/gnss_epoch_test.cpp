/*
 * Feeds NMEA sentences to a GnssTracker and compares the epoch it lets out with the expected
 * satellites, counts and values. In the table part a row's sentences go through take(), finish()
 * ends the epoch still open, and sky() turns its satellites into one string. The single tests
 * follow fixes, dates and epoch numbers. Order matters throughout: latest() shows an epoch once
 * something has let it out, be it a sentence of a later second, finish(), or the sentence the
 * tracker has learnt to expect last.
 */
#include "receiver/gnss_epoch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receiver/checksum.h"

namespace veltrana {
namespace {

// A dash keeps unknown apart from zero: azimuth 360 prints as 0, a missing one as "-".
std::string describe(const std::optional<std::int16_t>& value) {
  return value ? std::to_string(*value) : "-";
}

// "GP2 61/45/44 used": system, number, elevation/azimuth/SNR, "-" for unknown.
std::string sky(const GnssEpoch& epoch) {
  std::string text;
  // Entries past satelliteCount are not looked at. The order of the others does count, since the
  // text is compared as a whole: SB40 is expected after GL70 although its GSV came first.
  for (std::size_t i = 0; i < epoch.satelliteCount; ++i) {
    const Satellite& s = epoch.satellites[i];
    if (!text.empty()) text += ", ";
    text += std::string(systemCode(s.system)) + std::to_string(s.id) + " " + describe(s.elevation) +
            "/" + describe(s.azimuth) + "/" + describe(s.snr);
    if (s.used) text += " used";
  }
  return text;
}

// The epoch let out after the sentences, each one's body checksummed, and a
// GGA of the next second that closes it.
GnssEpoch epochAfter(const std::vector<std::string>& bodies, GnssTracker& tracker) {
  for (const auto& body : bodies) tracker.take(withChecksum(body));
  return tracker.latest();
}

struct SkyCase {
  const char* name;
  std::vector<std::string> sentences;  // bodies; an empty one closes the epoch
  std::string sky;
  int visible;
  int used;
};

// GoogleTest finds this through the argument's namespace; without it a failure would show the row
// as raw bytes.
void PrintTo(const SkyCase& c, std::ostream* os) { *os << c.name; }

class Sky : public ::testing::TestWithParam<SkyCase> {};

TEST_P(Sky, SatellitesAndTheirCounts) {
  GnssTracker tracker;
  // Counts the empty bodies, so that each becomes a GGA one second after the last: 09:30:00,
  // 09:30:01 and so on. A repeated time would not start a new epoch.
  int second = 0;
  for (const auto& body : GetParam().sentences) {
    if (body.empty()) {
      // The 08 in this GGA is the receiver's own count. The rows expect used to come from the GSA
      // slots, hence 0 where a row has no GSA.
      tracker.take(withChecksum("GPGGA,0930" + std::string(second < 10 ? "0" : "") +
                                std::to_string(second) +
                                ".00,5205.4426,N,00507.3008,E,1,08,0.9,"
                                "4.0,M,47.2,M,,"));
      ++second;
    } else {
      tracker.take(withChecksum(body));
    }
  }
  tracker.finish();
  const GnssEpoch& epoch = tracker.latest();
  EXPECT_EQ(sky(epoch), GetParam().sky);
  EXPECT_EQ(epoch.visible, GetParam().visible);
  EXPECT_EQ(epoch.used, GetParam().used);
}

// Two traces: GP2 is named in the first epoch and in none of the five after it, so it is gone,
// while GL65 misses just the last one and stays. In the GSA without a system field 40 becomes SB40
// and 70 becomes GL70; the trailing 4 in the first row ties 27 to GB and leaves GP27 unused. The
// names the lambda returns must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Facts, Sky,
    ::testing::Values(
        SkyCase{"SameNumberInTwoSystemsIsTwoSatellites",
                {"", "GPGSV,1,1,01,27,40,120,35", "GBGSV,1,1,01,27,20,300,30",
                 "GNGSA,A,3,27,,,,,,,,,,,,1.6,0.9,1.3,4"},
                "GP27 40/120/35, GB27 20/300/30 used",
                2,
                1},
        SkyCase{"TwoSignalsAreOneSatelliteWithTheBestSnr",
                {"", "GPGSV,1,1,01,05,33,102,30,1", "GPGSV,1,1,01,05,33,102,41,8",
                 "GNGSA,A,3,05,,,,,,,,,,,,1.6,0.9,1.3,1", "GNGSA,A,3,05,,,,,,,,,,,,1.6,0.9,1.3,1"},
                "GP5 33/102/41 used",
                1,
                1},
        SkyCase{"CountsAddUpOverSystemsAndGsaOfEachSystem",
                {"", "GPGSV,1,1,02,02,61,045,44,05,33,102,43", "GLGSV,1,1,01,65,12,200,30",
                 "GAGSV,1,1,01,11,70,010,40", "GNGSA,A,3,02,05,,,,,,,,,,,1.6,0.9,1.3,1",
                 "GNGSA,A,3,65,,,,,,,,,,,,1.6,0.9,1.3,2", "GNGSA,A,3,11,,,,,,,,,,,,1.6,0.9,1.3,3"},
                "GP2 61/45/44 used, GP5 33/102/43 used, GL65 12/200/30 used, GA11 70/10/40 used",
                4,
                4},
        SkyCase{"GroupFromItsPartsPaddedSlotsAreNoSatellites",
                {"", "GPGSV,2,1,05,02,61,045,44,05,33,102,43,07,18,315,38,09,72,211,46",
                 "GPGSV,2,2,05,13,25,160,37,,,,,,,,,,,,"},
                "GP2 61/45/44, GP5 33/102/43, GP7 18/315/38, GP9 72/211/46, GP13 25/160/37",
                5,
                0},
        SkyCase{"AnIncompleteGroupDoesNotWipeTheTable",
                {"", "GPGSV,1,1,01,02,61,045,44", "", "GPGSV,2,1,05,07,18,315,38"},
                "GP2 61/45/44",
                1,
                0},
        SkyCase{"AnEmptyGroupMeansNoneInView",
                {"", "GPGSV,1,1,01,02,61,045,44", "GLGSV,1,1,01,65,12,200,30", "", "GPGSV,1,1,00"},
                "GL65 12/200/30",
                1,
                0},
        SkyCase{"Azimuth360IsNorthAndMissingValuesAreUnknown",
                {"", "GPGSV,1,1,02,02,45,360,44,05,,,"},
                "GP2 45/0/44, GP5 -/-/-",
                2,
                0},
        SkyCase{"ASatelliteNotNamedForFiveEpochsHasSet",
                {"", "GPGSV,1,1,01,02,61,045,44", "GLGSV,1,1,01,65,12,200,30", "",
                 "GLGSV,1,1,01,65,12,200,30", "", "GLGSV,1,1,01,65,12,200,30", "",
                 "GLGSV,1,1,01,65,12,200,30", "", "GLGSV,1,1,01,65,12,200,30", ""},
                "GL65 12/200/30",
                1,
                0},
        SkyCase{"CombinedNumbersOfGnGsaFindTheirSystems",
                {"", "GPGSV,1,1,02,02,61,045,44,40,30,200,40", "GLGSV,1,1,01,70,12,200,30",
                 "GNGSA,A,3,02,40,70,,,,,,,,,,1.6,0.9,1.3"},
                "GP2 61/45/44 used, GL70 12/200/30 used, SB40 30/200/40 used",
                3,
                3}),
    [](const ::testing::TestParamInfo<SkyCase>& info) { return std::string(info.param.name); });

TEST(GnssEpochs, FixTimeMotionAndPrecisionOfOneEpoch) {
  GnssTracker tracker;
  const GnssEpoch epoch =
      epochAfter({"GNRMC,235959.00,A,5205.4426,N,00507.3008,E,10.0,360.0,311226,2.1,W,A,V",
                  "GNVTG,0.0,T,2.1,M,10.0,N,18.5,K,A",
                  "GNGGA,235959.00,5205.4426,N,00507.3008,E,2,12,0.8,-4.5,M,47.2,M,,",
                  "GNGSA,A,3,02,05,,,,,,,,,,,1.5,99.99,1.2,1", "GNZDA,235959.00,31,12,2026,00,00",
                  "GNGGA,000000.00,5205.4426,N,00507.3008,E,2,12,0.8,-4.5,M,47.2,M,,"},
                 tracker);
  EXPECT_EQ(epoch.number, 1u);
  // 23:59:59 is 86399 seconds after midnight, here in milliseconds.
  EXPECT_EQ(epoch.time, midnightOf({2026, 12, 31}) + 86399000);
  EXPECT_TRUE(epoch.fix);
  // From the GGA's quality 2, although RMC and VTG both carry mode A.
  EXPECT_EQ(epoch.fixKind, FixKind::Differential);
  EXPECT_EQ(epoch.modeNumber(), 3);
  // 10 knots are 5.1444 m/s. The VTG's rounded 18.5 km/h would give 5.1389 and miss the tolerance.
  EXPECT_NEAR(*epoch.speed, 10.0 * 1852.0 / 3600.0, 1e-9);
  EXPECT_EQ(epoch.course, 0.0);
  EXPECT_EQ(epoch.altitude, -4.5);
  EXPECT_EQ(epoch.hdop, 0.8);
  EXPECT_EQ(epoch.pdop, 1.5);
  EXPECT_EQ(epoch.vdop, 1.2);
  // The GGA claims 12 while the GSA names two; the counts are kept apart.
  EXPECT_EQ(epoch.reportedUsed, 12);
  EXPECT_EQ(epoch.used, 2);

  tracker.finish();
  // A GGA carries no date: the step from 23:59:59 back to 00:00:00 moves the known date on to 1
  // January.
  EXPECT_EQ(tracker.latest().time, midnightOf({2027, 1, 1})) << "GGA alone after midnight";
  EXPECT_EQ(tracker.latest().speed, std::nullopt) << "no RMC or VTG in it: unknown, not 0";
}

TEST(GnssEpochs, AGnsAloneGivesTheFixLongAfterItsTextIsGone) {
  GnssTracker tracker;
  // The sentence is a temporary that dies with this statement, so what is needed of the mode
  // letters DAN must be taken over by then. The D among them makes the fix differential.
  tracker.take(withChecksum("GNGNS,093000.00,5205.4426,N,00507.3008,E,DAN,14,0.8,4.0,47.2,,,V"));
  tracker.take(withChecksum("GNGSA,A,3,02,05,,,,,,,,,,,1.5,0.8,1.2,1"));
  tracker.finish();
  EXPECT_TRUE(tracker.latest().fix);
  EXPECT_EQ(tracker.latest().fixKind, FixKind::Differential);
  EXPECT_EQ(tracker.latest().reportedUsed, 14);
}

TEST(GnssEpochs, TheUsualLastSentenceShowsTheEpochAtOnceAndLaterOnesStillJoinIt) {
  GnssTracker tracker;
  const std::vector<std::string> second = {
      "GPGGA,093001.00,5205.4426,N,00507.3008,E,1,08,0.9,4.0,M,47.2,M,,",
      "GPRMC,093001.00,A,5205.4426,N,00507.3008,E,0.0,68.0,140526,2.1,E,A"};
  // A first whole epoch teaches the tracker that RMC comes last; the returned epoch is not needed.
  epochAfter({"GPGGA,093000.00,5205.4426,N,00507.3008,E,1,08,0.9,4.0,M,47.2,M,,",
              "GPRMC,093000.00,A,5205.4426,N,00507.3008,E,0.0,68.0,140526,2.1,E,A"},
             tracker);
  epochAfter(second, tracker);
  // Checked before finish() and with no later second sent, so the RMC alone must have let the
  // epoch out.
  EXPECT_EQ(tracker.latest().number, 2u) << "RMC ended the first epoch, and so the second";
  EXPECT_TRUE(tracker.latest().time);
  epochAfter({"GPZDA,093001.00,14,05,2026,00,00"}, tracker);
  tracker.finish();
  EXPECT_EQ(tracker.latest().number, 2u) << "the ZDA of the same second joined it";
}

}  // namespace
}  // namespace veltrana

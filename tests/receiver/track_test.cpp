/*
 * Feeds built NMEA sentences through the receiver's track chain and compares what comes out. A
 * GnssTracker groups sentences into epochs, a TrackBuilder turns epochs into dated points and
 * segments, and a TrackConverter goes from raw bytes to a whole NMEA, GPX, KML or CSV text. The
 * first tests drive tracker and builder directly; the later ones use the converter through one
 * helper that cuts the input into pieces.
 */
#include "receiver/track.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "receiver/checksum.h"
#include "receiver/track_export.h"

namespace veltrana {
namespace {

// A GGA at hhmmss with quality q, moved a little east each second so points differ.
std::string gga(const std::string& time, int quality = 1, const std::string& sats = "08") {
  return withChecksum("GPGGA," + time + ".00,5205.4426,N,00507.3008,E," + std::to_string(quality) +
                      "," + sats + ",0.9,4.0,M,47.2,M,,");
}

// The date is ddmmyy, so 140526 is 14 May 2026. Status A marks a valid fix; with V the sentence
// must give no point.
std::string rmc(const std::string& time, const std::string& date, char status = 'A') {
  return withChecksum("GPRMC," + time + ".00," + status + ",5205.4426,N,00507.3008,E,10.0,68.0," +
                      date + ",2.1,E,A");
}

// Each point as its time, " new" when it starts a segment.
std::vector<std::string> trackOf(const std::vector<std::string>& sentences) {
  std::vector<std::string> points;
  TrackBuilder builder({}, [&](const TrackPoint& point, bool startsSegment) {
    std::string text = point.time ? isoTime(*point.time) : "undated";
    if (startsSegment) text += " new";
    points.push_back(text);
  });
  GnssTracker tracker([&](const GnssEpoch& epoch) { builder.take(epoch); });
  for (const auto& sentence : sentences) tracker.take(sentence);
  // The tracker goes first: its last epoch has no following one to close it and reaches the
  // builder only here. The builder can then release points still waiting for a date.
  tracker.finish();
  builder.finish();
  return points;
}

struct TrackCase {
  const char* name;
  std::vector<std::string> sentences;
  std::vector<std::string> points;
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

class Track : public ::testing::TestWithParam<TrackCase> {};

TEST_P(Track, PointsTheirDatesAndSegments) {
  EXPECT_EQ(trackOf(GetParam().sentences), GetParam().points);
}

// The limits lie between neighbouring rows. From 09:30:00 to 09:30:05 is exactly five seconds and
// stays in the segment; the next step, to 09:30:11, is six and starts another. Where a date
// arrives late, held points are dated back from it: 010127 at 00:00:00 is 1 January 2027, so the
// held 23:59:59 becomes 31 December 2026. Case names become test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Epochs, Track,
    ::testing::Values(
        TrackCase{"OneEpochOfGgaAndRmcIsOnePoint",
                  {gga("093000"), rmc("093000", "140526"), gga("093001"), rmc("093001", "140526")},
                  {"2026-05-14T09:30:00Z new", "2026-05-14T09:30:01Z"}},
        TrackCase{"NoPointWithoutAFixAndALostFixStartsASegment",
                  {gga("093000"), gga("093001", 0), gga("093002", 6), gga("093003"),
                   rmc("093003", "140526")},
                  {"2026-05-14T09:30:00Z new", "2026-05-14T09:30:03Z new"}},
        TrackCase{"AGapLongerThanFiveSecondsStartsASegment",
                  {rmc("093000", "140526"), rmc("093005", "140526"), rmc("093011", "140526")},
                  {"2026-05-14T09:30:00Z new", "2026-05-14T09:30:05Z", "2026-05-14T09:30:11Z new"}},
        TrackCase{"TimeGoingBackStartsASegment",
                  {rmc("093010", "140526"), rmc("093000", "140526")},
                  {"2026-05-14T09:30:10Z new", "2026-05-14T09:30:00Z new"}},
        TrackCase{"PointsBeforeTheFirstDateGetItAfterwards",
                  {gga("093000"), gga("093001"), gga("093002"), rmc("093002", "140526")},
                  {"2026-05-14T09:30:00Z new", "2026-05-14T09:30:01Z", "2026-05-14T09:30:02Z"}},
        TrackCase{"PointsHeldOverMidnightGetTheDayBefore",
                  {gga("235959"), gga("000000"), rmc("000000", "010127")},
                  {"2026-12-31T23:59:59Z new", "2027-01-01T00:00:00Z"}},
        TrackCase{"GgaAfterMidnightWithoutRmcIsTheNextDay",
                  {gga("235959"), rmc("235959", "311226"), gga("000000"), gga("000001")},
                  {"2026-12-31T23:59:59Z new", "2027-01-01T00:00:00Z", "2027-01-01T00:00:01Z"}},
        TrackCase{"ZdaDatesTooAndAnRmcWithoutFixGivesNoPoint",
                  {gga("093000"), withChecksum("GPZDA,093000.00,14,05,2026,00,00"),
                   rmc("093001", "140526", 'V')},
                  {"2026-05-14T09:30:00Z new"}},
        TrackCase{"WithoutAnyDatePointsKeepOnlyTheirTimeOfDay",
                  {gga("093000"), gga("093001")},
                  {"undated new", "undated"}}),
    [](const ::testing::TestParamInfo<TrackCase>& info) { return std::string(info.param.name); });

TEST(TrackPoints, SatellitesUsedAddUpOverTheGsaOfEverySystemCountedOnce) {
  std::optional<TrackPoint> last;
  TrackBuilder builder({}, [&](const TrackPoint& point, bool) { last = point; });
  GnssTracker tracker([&](const GnssEpoch& epoch) { builder.take(epoch); });
  // The satellite count is left empty here, so the total must come from the GSA lists.
  tracker.take(gga("093000", 1, ""));
  tracker.take(withChecksum("GPGSA,A,3,02,05,,,,,,,,,,,1.6,99.99,1.3"));
  tracker.take(withChecksum("GLGSA,A,3,65,66,,,,,,,,,,,1.6,0.9,1.3"));
  // GPS 05 on a second signal, and BeiDou 05: one more satellite, not two.
  tracker.take(withChecksum("GNGSA,A,3,05,,,,,,,,,,,,1.6,0.9,1.3,1"));
  // The last field names the system: 1 is GPS, 4 is BeiDou. The total is GPS 02 and 05, GLONASS 65
  // and 66, and BeiDou 05, which makes 5.
  tracker.take(withChecksum("GNGSA,A,3,05,,,,,,,,,,,,1.6,0.9,1.3,4"));
  tracker.finish();
  builder.finish();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->satellites, 5);
  EXPECT_EQ(last->fix, FixKind::ThreeD);
  EXPECT_EQ(last->hdop, 0.9) << "GGA's HDOP was 0.9, and 99.99 means unknown";
  EXPECT_EQ(last->pdop, 1.6);
  EXPECT_EQ(last->speed, std::nullopt) << "no RMC or VTG: motion unknown, not zero";
}

class Converted : public ExportOutput {
 public:
  void write(std::string_view text) override { text_.append(text); }
  std::string text_;
};

// The whole output of a conversion of input, fed in pieces of chunk bytes.
std::string convert(const std::string& input, ExportFormat format, std::size_t chunk,
                    NmeaTextReader::Counts* counts = nullptr) {
  Converted body;
  ExportOptions options;
  options.format = format;
  TrackConverter converter(options, body);
  // The chunk must not be zero, or the loop would never advance. Empty input skips it altogether.
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    const std::string piece = input.substr(at, chunk);
    // The piece dies at the end of this turn, so the converter must have copied any unfinished
    // line before feed returns.
    converter.feed({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
  }
  converter.endInput();
  converter.finish();
  if (counts != nullptr) *counts = converter.counts();
  // The head is asked for after finish although it stands first: GPX puts its bounds ahead of the
  // track, and they are known only once every point has passed.
  return converter.head() + body.text_ + converter.tail();
}

std::string utf16Log(const std::string& text) {
  std::string bytes = "\xFF\xFE";
  platform::appendUtf16Le(platform::utf8ToUtf16(text), bytes);
  return bytes;
}

TEST(TrackInput, RawLogsAndPlainFilesGiveTheSameValidSentencesInAnyPieces) {
  const std::string a = gga("093000");
  const std::string b = rmc("093000", "140526");
  const std::string bad = gga("093001").substr(0, 40) + "*00";
  const std::string plain = a + "\r\n" + bad + "\r\nnot nmea\r\n" + b + "\r\n";
  struct Input {
    const char* name;
    std::string bytes;
  };
  // Each form holds the same two valid sentences. The cut log adds 21 bytes without a second mark,
  // ten characters and half of another, so its last record has no checksum and counts as a second
  // bad one.
  const Input inputs[] = {
      {"plain CR LF", plain},
      {"plain LF", a + "\n" + bad + "\nnot nmea\n" + b + "\n"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + plain},
      {"raw log (UTF-16LE, byte-order mark)", utf16Log(plain)},
      {"raw log cut in the middle of a record",
       utf16Log(plain) + utf16Log(gga("093002")).substr(2, 21)},
      {"last line without its line end", a + "\n" + bad + "\nnot nmea\n" + b},
  };
  const std::string valid = a + "\n" + b + "\n";
  for (const Input& input : inputs) {
    // Pieces of one byte split every two-byte character and the mark itself; seven is odd, so some
    // cuts fall inside a character; the last size feeds all at once.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, input.bytes.size()}) {
      NmeaTextReader::Counts counts;
      EXPECT_EQ(convert(input.bytes, ExportFormat::Nmea, chunk, &counts), valid)
          << input.name << ", pieces of " << chunk;
      EXPECT_EQ(counts.sentences, 2u) << input.name;
      EXPECT_EQ(counts.badChecksum,
                std::string(input.name).find("cut") == std::string::npos ? 1u : 2u)
          << input.name;
    }
  }
}

TEST(TrackInput, AnEndlessLineIsDroppedNotKept) {
  NmeaTextReader::Counts counts;
  // The run is three times kMaxLine long, yet counts as one bad sentence, and the line after it
  // must still come through.
  const std::string junk(3 * NmeaTextReader::kMaxLine, '$');
  const std::string a = gga("093000");
  EXPECT_EQ(convert(junk + "\n" + a + "\n", ExportFormat::Nmea, 1000, &counts), a + "\n");
  EXPECT_EQ(counts.badChecksum, 1u);
}

TEST(TrackFormats, EachSegmentIsOneGpxSegmentAndOneKmlLine) {
  // The jump from 09:30:01 to 09:31:00 is 59 seconds, so the three points form one segment of two
  // and one of a single point.
  const std::string input = rmc("093000", "140526") + "\n" + rmc("093001", "140526") + "\n" +
                            rmc("093100", "140526") + "\n";
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string gpx = convert(input, ExportFormat::Gpx, input.size());
  EXPECT_EQ(count(gpx, "<trkseg>"), 2u);
  EXPECT_EQ(count(gpx, "</trkseg>"), 2u);
  EXPECT_EQ(count(gpx, "<trkpt "), 3u);
  // NMEA runs degrees and minutes together: 5205.4426 is 52 + 5.4426 / 60 = 52.09071, and
  // 00507.3008 is 5 + 7.3008 / 60 = 5.12168.
  EXPECT_NE(gpx.find("<bounds minlat=\"52.090710000\" minlon=\"5.121680000\""), std::string::npos);
  EXPECT_NE(gpx.find("<gpxtpx:speed>5.144</gpxtpx:speed><gpxtpx:course>68</gpxtpx:course>"),
            std::string::npos)
      << "10 knots in metres per second";
  const std::string kml = convert(input, ExportFormat::Kml, input.size());
  EXPECT_EQ(count(kml, "<LineString>"), 2u);
  EXPECT_EQ(count(kml, "<Point>"), 2u) << "the start and the end";
  const std::string csv = convert(input, ExportFormat::Csv, input.size());
  // The inner find skips the header's line end, so the comparison covers the header and the first
  // row. RMC carries no altitude, satellite count or HDOP, so those columns stay empty.
  EXPECT_EQ(csv.substr(0, csv.find('\n', csv.find('\n') + 1)),
            "time,lat,lon,alt_m,speed_mps,course_deg,fix,satellites,hdop\n"
            "2026-05-14T09:30:00Z,52.090710000,5.121680000,,5.144,68,,,");
  const std::string empty = convert("", ExportFormat::Gpx, 1);
  EXPECT_EQ(count(empty, "<trkseg>"), 0u);
  EXPECT_EQ(empty.find("<bounds"), std::string::npos);
}

}  // namespace
}  // namespace veltrana

// nmea-export as a user runs it, checked against the GPX schema (xmllint) and
// against gpsbabel, which reads what we write and converts the same log itself.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "file_contents.h"
#include "platform/linux/files_linux.h"
#include "platform/services.h"
#include "platform/text.h"
#include "real_component.h"
#include "receiver/checksum.h"
#include "receiver/receiver_context.h"
#include "receiver/sentence_framer.h"
#include "temp_folder.h"

namespace veltrana::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kSample = SAMPLE_TRACK_PATH;
const fs::path kSchema = GPX_SCHEMA_PATH;

struct Outcome {
  int status;
  std::string errors;
};

// Runs nmea-export with arguments, standard output into out.
Outcome exportTrack(const std::vector<std::string>& arguments, const fs::path& out = "/dev/null") {
  std::vector<std::string> argv{NMEA_EXPORT_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildOptions options{.out = Sink::File, .err = Sink::Pipe, .outFile = out};
  // A fixed SOURCE_DATE_EPOCH keeps the clock out of the output, so that two exports of one track
  // can be compared byte for byte.
  options.env["SOURCE_DATE_EPOCH"] = "1778751000";
  Child child(argv, options);
  // The errors are read before the wait: a child blocked on a full pipe would never end.
  std::string errors = child.readErrors();
  return {child.waitForEnd(), errors};
}

// A program's status with its output discarded.
int runQuietly(const std::vector<std::string>& argv) {
  Child child(argv, ChildOptions{.out = Sink::Discard, .err = Sink::Discard});
  return child.waitForEnd();
}

// Positions are numbers because they are compared with a tolerance. The rest stays text, empty
// when the point has no such element.
struct GpxPoint {
  double latitude = 0.0;
  double longitude = 0.0;
  std::string elevation, time, fix, satellites, hdop, vdop, pdop;
};

// Finds name=" and returns what stands before the next quote, or nothing when the attribute is
// missing. In <trkpt lat="52.1"> the name starts at 7, the value at 7 + 3 + 2 = 12, and the quote
// at 16 ends it.
std::string attribute(const std::string& element, const std::string& name) {
  const auto start = element.find(name + "=\"");
  if (start == std::string::npos) return {};
  const auto from = start + name.size() + 2;
  return element.substr(from, element.find('"', from) - from);
}

// Finds an element by its bare opening tag, so one with attributes is not found. The 2 skips the
// angle brackets around the name.
std::string child(const std::string& element, const std::string& name) {
  const auto start = element.find("<" + name + ">");
  if (start == std::string::npos) return {};
  const auto from = start + name.size() + 2;
  return element.substr(from, element.find("</" + name + ">", from) - from);
}

// Numbers as numbers: gpsbabel writes 0.900000 where we write 0.9.
std::string sameNumber(const std::string& text) {
  // A missing element stays empty and so remains different from a zero.
  if (text.empty()) return text;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.6f", std::stod(text));
  return shown;
}

std::vector<GpxPoint> gpxPoints(const std::string& gpx) {
  std::vector<GpxPoint> points;
  for (auto at = gpx.find("<trkpt "); at != std::string::npos; at = gpx.find("<trkpt ", at + 1)) {
    // The point is cut off at its closing tag, so that a missing child is not looked up in the
    // next point.
    const std::string element = gpx.substr(at, gpx.find("</trkpt>", at) - at);
    GpxPoint point;
    // A point without a latitude or longitude makes stod throw, which fails the test.
    point.latitude = std::stod(attribute(element, "lat"));
    point.longitude = std::stod(attribute(element, "lon"));
    point.elevation = sameNumber(child(element, "ele"));
    point.time = child(element, "time");
    point.fix = child(element, "fix");
    point.satellites = child(element, "sat");
    point.hdop = sameNumber(child(element, "hdop"));
    point.vdop = sameNumber(child(element, "vdop"));
    point.pdop = sameNumber(child(element, "pdop"));
    points.push_back(point);
  }
  return points;
}

// What gpsbabel must agree on; a field a side leaves out is not compared.
void expectSamePoints(const std::vector<GpxPoint>& ours, const std::vector<GpxPoint>& theirs,
                      bool withTimes) {
  // This ASSERT leaves only this function, not the test that called it; callers that index both
  // lists afterwards must check both sizes themselves.
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    // 1e-7 degrees of latitude is about a centimetre on the ground.
    EXPECT_NEAR(ours[i].latitude, theirs[i].latitude, 1e-7);
    EXPECT_NEAR(ours[i].longitude, theirs[i].longitude, 1e-7);
    EXPECT_EQ(ours[i].elevation, theirs[i].elevation);
    if (withTimes) {
      // Times are compared as text, so their format has to match too.
      EXPECT_EQ(ours[i].time, theirs[i].time);
    }
  }
}

// Gives each test a scratch folder of its own, removed with the fixture, and a way to make a raw
// log from the sample track.
class NmeaExport : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return folder_.path() / name; }

  // The sample track as the viewer logs it: through its own reader and raw
  // log, into a real file, in port-sized reads.
  fs::path rawLogOfSample() const {
    fs::path log = file("2026_05_14_09_30_00.txt");
    // Services holds a pointer to files, so files is declared first and outlives the context that
    // logs through it.
    platform::LinuxFiles files;
    platform::Services services;
    services.files = &files;
    ReceiverContext context(services);
    context.setLogging(log.u16string());
    SentenceFramer framer(context);
    const std::string sample = fileContents(kSample);
    // Steps of 60 bytes pay no heed to line ends, so sentences are split across reads and the
    // framer has to join them. The last read may be shorter, as substr stops at the end.
    for (std::size_t at = 0; at < sample.size(); at += 60) {
      const std::string read = sample.substr(at, 60);
      framer.takeRead({reinterpret_cast<const std::uint8_t*>(read.data()), read.size()});
    }
    // The log is closed before its path is handed out, because another process reads the file
    // next.
    context.closeLog();
    return log;
  }

  TempFolder folder_{"nmea-export"};
};

TEST_F(NmeaExport, GpxOfARawLogIsValidAndTheSameAsOfThePlainTrack) {
  if (findProgram("xmllint").empty())
    VELTRANA_NEEDS_REAL_COMPONENT("xmllint (libxml2-utils) is missing");
  if (!fs::exists(kSchema)) VELTRANA_NEEDS_REAL_COMPONENT("the GPX 1.1 schema is missing");
  const fs::path fromLog = file("log.gpx");
  // One export goes to a file through -o and the other to standard output, so the comparison below
  // covers both ways of writing as well as both kinds of input.
  ASSERT_EQ(exportTrack({rawLogOfSample().string(), "-o", fromLog.string()}).status, 0);
  const fs::path fromPlain = file("plain.gpx");
  ASSERT_EQ(exportTrack({"--format", "gpx", kSample.string()}, fromPlain).status, 0);
  EXPECT_EQ(fileContents(fromLog), fileContents(fromPlain));
  EXPECT_EQ(gpxPoints(fileContents(fromLog)).size(), 300u);
  EXPECT_EQ(runQuietly({"xmllint", "--noout", "--schema", kSchema.string(), fromLog.string()}), 0);

  // A lost fix in the middle: two segments, still valid.
  const fs::path lost = file("lost.nmea");
  const std::string sample = fileContents(kSample);
  // The search starts halfway through and the 2 steps over the line end, so the cut falls between
  // two whole sentences and the inserted one gets a line of its own.
  const std::size_t middle = sample.find("\r\n$GPGGA", sample.size() / 2) + 2;
  // The inserted GGA has no position and a fix quality of 0, with a valid checksum so that it is
  // not dropped as damaged. The temporary stream closes at the end of the statement, before the
  // export reads the file.
  std::ofstream(lost, std::ios::binary)
      << sample.substr(0, middle) << withChecksum("GPGGA,,,,,,0,00,99.99,,,,,,") << "\r\n"
      << sample.substr(middle);
  const fs::path split = file("split.gpx");
  ASSERT_EQ(exportTrack({lost.string(), "-o", split.string()}).status, 0);
  const std::string splitText = fileContents(split);
  // Matches the exact line break and indentation between the two segments, so a change to the GPX
  // layout has to be made here too.
  EXPECT_NE(splitText.find("</trkseg>\n    <trkseg>"), std::string::npos);
  EXPECT_EQ(runQuietly({"xmllint", "--noout", "--schema", kSchema.string(), split.string()}), 0);
}

// Checks the export from two sides: gpsbabel reads our GPX and KML back into GPX with the same
// points, and its own conversion of the sample gives the points we wrote. Everything is compared
// as GPX, so gpxPoints is the one parser needed.
TEST_F(NmeaExport, GpsbabelReadsOurGpxAndKmlBackAndConvertsTheLogAsWeDo) {
  if (findProgram("gpsbabel").empty()) VELTRANA_NEEDS_REAL_COMPONENT("gpsbabel is missing");
  const fs::path gpx = file("ours.gpx");
  const fs::path kml = file("ours.kml");
  ASSERT_EQ(exportTrack({kSample.string(), "-o", gpx.string()}).status, 0);
  // The arguments differ from the line above only in the output's name, so the format has to come
  // from its extension.
  ASSERT_EQ(exportTrack({kSample.string(), "-o", kml.string()}).status, 0);
  const auto ours = gpxPoints(fileContents(gpx));
  ASSERT_EQ(ours.size(), 300u);

  const fs::path gpxBack = file("gpx-back.gpx");
  // -t has gpsbabel process tracks, which is where the points are.
  ASSERT_EQ(runQuietly({"gpsbabel", "-t", "-i", "gpx", "-f", gpx.string(), "-o", "gpx,gpxver=1.1",
                        "-F", gpxBack.string()}),
            0);
  expectSamePoints(ours, gpxPoints(fileContents(gpxBack)), true);

  // A KML line holds positions and heights, not times.
  const fs::path kmlBack = file("kml-back.gpx");
  ASSERT_EQ(runQuietly({"gpsbabel", "-t", "-i", "kml", "-f", kml.string(), "-o", "gpx,gpxver=1.1",
                        "-F", kmlBack.string()}),
            0);
  expectSamePoints(ours, gpxPoints(fileContents(kmlBack)), false);

  // gpsbabel's own reading of the log: every field it writes agrees.
  const fs::path theirs = file("gpsbabel.gpx");
  ASSERT_EQ(runQuietly({"gpsbabel", "-t", "-i", "nmea", "-f", kSample.string(), "-o",
                        "gpx,gpxver=1.1", "-F", theirs.string()}),
            0);
  const auto converted = gpxPoints(fileContents(theirs));
  expectSamePoints(ours, converted, true);
  // Both sizes bound the loop because a mismatch reported by expectSamePoints does not end this
  // test.
  for (std::size_t i = 0; i < ours.size() && i < converted.size(); ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    EXPECT_EQ(ours[i].fix, converted[i].fix);
    EXPECT_EQ(ours[i].satellites, converted[i].satellites);
    EXPECT_EQ(ours[i].hdop, converted[i].hdop);
    EXPECT_EQ(ours[i].vdop, converted[i].vdop);
    EXPECT_EQ(ours[i].pdop, converted[i].pdop);
  }
}

TEST_F(NmeaExport, PlainNmeaOfSeveralInputsAndStandardInputIsTheirValidSentencesInOrder) {
  const std::string sample = fileContents(kSample);
  const fs::path broken = file("broken.nmea");
  // One sentence with a wrong checksum goes ahead of the full sample. It must be missing from the
  // output and counted once in the message on standard error.
  std::ofstream(broken, std::ios::binary) << "$GPGGA,bad*00\r\n" << sample;
  const fs::path out = file("out.nmea");
  const Outcome run =
      exportTrack({"-f", "nmea", "--crlf", broken.string(), rawLogOfSample().string()}, out);
  EXPECT_EQ(run.status, 0);
  // The sample comes out twice, byte for byte: once from the broken file and once from the raw
  // log, whose additions to the plain track must be gone.
  EXPECT_EQ(fileContents(out), sample + sample);
  EXPECT_NE(run.errors.find("skipped 1 sentence(s) with a bad or missing checksum"),
            std::string::npos)
      << run.errors;

  // The shell gets the program as $0 and the track as $1, so neither path is parsed as shell text.
  // No input is named to nmea-export, which makes it read the redirected standard input.
  Child fromStdin(
      {"sh", "-c", std::string("\"$0\" -f csv < \"$1\""), NMEA_EXPORT_PATH, kSample.string()});
  const auto lines = fromStdin.readAllLines(20s);
  EXPECT_EQ(fromStdin.waitForEnd(), 0);
  // One line more than the sample's 300 points; the first point is at index 1.
  ASSERT_EQ(lines.size(), 301u);
  EXPECT_EQ(lines[1], "2026-05-14T09:30:00Z,52.090710000,5.121680000,4,0.000,68,3d,8,0.9");
}

// One failing command line and what it must lead to. In the cases below the status is 1 for an
// input that cannot be used, 2 for a bad argument and 3 for an output that cannot be written. The
// expected message is a fragment and may hold {dir} as well.
struct FailureCase {
  const char* name;
  std::vector<std::string> arguments;  // {dir} is the test's folder
  int status;
  const char* says;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class NmeaExportFailure : public NmeaExport, public ::testing::WithParamInterface<FailureCase> {};

// Plants an unusable input and an earlier export, runs the case, and then expects the folder to
// hold just those two files with the export unchanged. A partial or temporary file left behind
// would show up in the listing.
TEST_P(NmeaExportFailure, SaysWhyAndLeavesTheOutputAsItWas) {
  std::ofstream(file("words.txt")) << "no sentences here\n";
  std::ofstream(file("kept.gpx")) << "an earlier export";
  auto inFolder = [&](std::string text) {
    // Replaces the first {dir} only, so a text can hold one at most; 5 is the length of the mark.
    if (const auto at = text.find("{dir}"); at != std::string::npos) {
      text.replace(at, 5, folder_.path().string());
    }
    return text;
  };
  std::vector<std::string> arguments;
  for (const std::string& argument : GetParam().arguments) arguments.push_back(inFolder(argument));
  const Outcome run = exportTrack(arguments);
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_NE(run.errors.find(inFolder(GetParam().says)), std::string::npos) << run.errors;
  // A single newline means that the failure is told in one line.
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  EXPECT_EQ(fileContents(file("kept.gpx")), "an earlier export");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    left.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"kept.gpx", "words.txt"}));
}

// MissingFile and NoNmea name a good track first, so they also show that one usable input does not
// let the export replace kept.gpx. The case names become part of the test names and must therefore
// be letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Inputs, NmeaExportFailure,
    ::testing::Values(
        FailureCase{"MissingFile",
                    {SAMPLE_TRACK_PATH, "{dir}/gone.nmea", "-o", "{dir}/kept.gpx"},
                    1,
                    "{dir}/gone.nmea: No such file or directory"},
        FailureCase{"Folder", {"{dir}", "-o", "{dir}/kept.gpx"}, 1, "is a folder, not a file"},
        FailureCase{"NoNmea",
                    {SAMPLE_TRACK_PATH, "{dir}/words.txt", "-o", "{dir}/kept.gpx"},
                    1,
                    "words.txt: holds no NMEA sentence with a valid checksum"},
        FailureCase{"OutputFolderMissing",
                    {SAMPLE_TRACK_PATH, "-o", "{dir}/no/such.gpx"},
                    3,
                    "cannot write {dir}/no/such.gpx: No such file or directory"},
        FailureCase{"UnknownFormat", {"-f", "shp", SAMPLE_TRACK_PATH}, 2, "unknown format 'shp'"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(NmeaExport, AFullDiskOrAReadOnlyFolderLeavesNoHalfFile) {
  if (::geteuid() != 0) VELTRANA_NEEDS_REAL_COMPONENT("mounting a small tmpfs needs root");
  const fs::path disk = file("disk");
  fs::create_directories(disk);
  // The file system is kept smaller than the exported track, so that writing runs out of space
  // partway.
  ASSERT_EQ(::mount("nmea-export-test", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k"),
            0);
  // A scope guard: the deleter unmounts and frees nothing. It is set up after the mount succeeded
  // and runs even when an ASSERT returns early, before the fixture removes the folder. MNT_DETACH
  // lets the unmount succeed while something still has a file open there.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> unmount(
      &disk, [](const fs::path* at) { ::umount2(at->c_str(), MNT_DETACH); });
  std::ofstream(disk / "track.gpx") << "an earlier export";

  Outcome run = exportTrack({kSample.string(), "-o", (disk / "track.gpx").string()});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.errors.find("No space left on device"), std::string::npos) << run.errors;
  EXPECT_EQ(fileContents(disk / "track.gpx"), "an earlier export");
  // One entry means that the failed export left nothing beside the earlier file.
  EXPECT_EQ(std::distance(fs::directory_iterator(disk), fs::directory_iterator()), 1);

  // Remounts the same file system read-only, which keeps the earlier export in place. The other
  // flags are repeated because a remount sets them anew.
  ASSERT_EQ(::mount("nmea-export-test", disk.c_str(), "tmpfs",
                    MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, "size=16k"),
            0);
  run = exportTrack({kSample.string(), "-o", (disk / "track.gpx").string()});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.errors.find("Read-only file system"), std::string::npos) << run.errors;
  EXPECT_EQ(fileContents(disk / "track.gpx"), "an earlier export");

  // Each write to /dev/full fails for lack of space, which tests the standard output path without
  // the small disk.
  run = exportTrack({kSample.string()}, "/dev/full");
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.errors.find("cannot write standard output: No space left on device"),
            std::string::npos)
      << run.errors;
}

}  // namespace
}  // namespace veltrana::testing

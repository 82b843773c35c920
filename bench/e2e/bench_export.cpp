// bench-export [--megabytes N]
// Converts one large log, made by make-track, with nmea-export and with
// gpsbabel, and prints the time and peak memory of each.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"
#include "temp_folder.h"

namespace {

using veltrana::testing::Child;
using veltrana::testing::ChildOptions;
using veltrana::testing::Sink;

namespace fs = std::filesystem;

// make-track's epoch (GGA, RMC, GSA, three GSV) in bytes of text.
constexpr double kBytesPerEpoch = 383.0;
// File sizes are in decimal megabytes, while print divides the peak kilobytes by 1024; the two
// columns use different units.
constexpr double kMegabyte = 1e6;

// The status starts at -1, so a result that was never filled in does not pass for a success, which
// is 0.
struct Measured {
  int status = -1;
  double wallSeconds = 0.0;
  double cpuSeconds = 0.0;
  long peakKilobytes = 0;
};

// Runs a program to its end. The wall time starts before the child is created and so includes its
// start-up. Standard output goes to out; the converters name their own file with an option and
// leave the default, while make-track's track is captured this way.
Measured measure(const std::vector<std::string>& argv, const fs::path& out = "/dev/null") {
  const auto start = std::chrono::steady_clock::now();
  Child child(argv, ChildOptions{.out = Sink::File, .err = Sink::Inherit, .outFile = out});
  Measured measured;
  measured.status = child.waitForEnd();
  measured.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // CPU time and peak memory are read only after waitForEnd, when the child can no longer add to
  // them.
  measured.cpuSeconds = child.cpuSeconds();
  measured.peakKilobytes = child.peakKilobytes();
  return measured;
}

// The same text as the viewer's raw log holds it: UTF-16LE after a byte-order mark.
void writeRawLog(const fs::path& from, const fs::path& to) {
  // Giving every byte a zero high byte is correct UTF-16LE as long as the input is ASCII, as NMEA
  // text is: "$" (24) becomes 24 00. The result is twice the input plus the two bytes of the mark.
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << "\xFF\xFE";
  std::vector<char> text(1 << 20);
  std::vector<char> wide(2 * text.size());
  // The last, shorter block makes read fail but still leaves its bytes in the buffer, and gcount
  // shows them. For 2.5 MiB the third read fails with 0.5 MiB to write; the fourth gets nothing
  // and ends the loop.
  while (in.read(text.data(), static_cast<std::streamsize>(text.size())) || in.gcount() > 0) {
    const auto count = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < count; ++i) {
      wide[2 * i] = text[i];
      wide[2 * i + 1] = 0;
    }
    out.write(wide.data(), static_cast<std::streamsize>(2 * count));
  }
}

// Counts the lines that hold a track point, not the tags, so several points on one line count
// once. A file that cannot be opened gives 0.
std::size_t countPoints(const fs::path& gpx) {
  std::ifstream in(gpx);
  std::size_t points = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("<trkpt ") != std::string::npos) ++points;
  }
  return points;
}

double megabytes(const fs::path& file) {
  return static_cast<double>(fs::file_size(file)) / kMegabyte;
}

void print(const char* what, const Measured& m, const fs::path& output) {
  std::printf("%-44s %8.2f %8.2f %9.1f %10.1f%s\n", what, m.wallSeconds, m.cpuSeconds,
              static_cast<double>(m.peakKilobytes) / 1024.0, megabytes(output),
              m.status == 0 ? "" : "  (failed)");
}

}  // namespace

int main(int argc, char** argv) {
  double size = 100.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    const std::string_view value = argv[i + 1];
    // from_chars leaves size untouched when it finds no number, so the error code has to be tested
    // before the value.
    if (option != "--megabytes" ||
        std::from_chars(value.data(), value.data() + value.size(), size).ec != std::errc() ||
        size <= 0.0) {
      std::fprintf(stderr, "usage: bench-export [--megabytes N]\n");
      return 2;
    }
  }
  const std::string gpsbabel = veltrana::testing::findProgram("gpsbabel");
  const veltrana::testing::TempFolder folder("bench-export");
  const fs::path track = folder.path() / "track.nmea";
  const fs::path rawLog = folder.path() / "raw-log.txt";
  // Turns the size into epochs of one second, rounded up past the target. The default of 100 MB
  // gives 100000000 / 383 = 261096 and then 261097 s, which the heading below shows as 261097 /
  // 86400 + 1 = 4 days.
  const int seconds = static_cast<int>(size * kMegabyte / kBytesPerEpoch) + 1;
  if (measure({MAKE_TRACK_PATH, std::to_string(seconds)}, track).status != 0) {
    std::fprintf(stderr, "make-track failed\n");
    return 1;
  }
  writeRawLog(track, rawLog);
  std::printf("log: %d s of a 1 Hz drive (%d days), %.1f MB of NMEA text, %.1f MB as a raw log\n",
              seconds, seconds / 86400 + 1, megabytes(track), megabytes(rawLog));
  std::printf("%-44s %8s %8s %9s %10s\n", "conversion", "wall s", "CPU s", "peak MB", "output MB");

  const fs::path ours = folder.path() / "ours.gpx";
  // This result is kept because the closing comparison divides gpsbabel's figures by it; the other
  // nmea-export runs are only printed.
  const Measured plain = measure({NMEA_EXPORT_PATH, "-o", ours.string(), track.string()});
  print("nmea-export, NMEA text to GPX", plain, ours);
  const std::size_t ourPoints = countPoints(ours);
  const fs::path fromLog = folder.path() / "log.gpx";
  print("nmea-export, raw log (UTF-16) to GPX",
        measure({NMEA_EXPORT_PATH, "-o", fromLog.string(), rawLog.string()}), fromLog);
  // No format option is passed; the extension of the output name is the only thing that differs
  // between these runs.
  for (const char* format : {"kml", "csv", "nmea"}) {
    const fs::path out = folder.path() / (std::string("ours.") + format);
    print(("nmea-export, NMEA text to " + std::string(format)).c_str(),
          measure({NMEA_EXPORT_PATH, "-o", out.string(), track.string()}), out);
  }
  // The comparison is optional: the rows above are already printed, so the program ends with
  // success.
  if (gpsbabel.empty()) {
    std::printf("gpsbabel: not installed, no comparison\n");
    return 0;
  }
  const fs::path theirs = folder.path() / "gpsbabel.gpx";
  // The -t option makes gpsbabel process tracks, so its output holds track points that countPoints
  // can set against ours.
  const Measured babel = measure({gpsbabel, "-t", "-i", "nmea", "-f", track.string(), "-o",
                                  "gpx,gpxver=1.1", "-F", theirs.string()});
  print("gpsbabel -i nmea -o gpx,gpxver=1.1", babel, theirs);
  std::printf("points: nmea-export %zu, gpsbabel %zu\n", ourPoints, countPoints(theirs));
  // Both ratios are gpsbabel's figure over ours: 10 s against 2 s prints 5.0x, and a value below 1
  // means nmea-export needed more.
  std::printf("nmea-export is %.1fx faster than gpsbabel (wall), %.1fx less memory at its peak\n",
              babel.wallSeconds / plain.wallSeconds,
              static_cast<double>(babel.peakKilobytes) / static_cast<double>(plain.peakKilobytes));
  return 0;
}

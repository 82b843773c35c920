// Arbitrary bytes, cut into arbitrary pieces, through the track converter.
// Aborts when plain NMEA output holds anything but valid sentences, when GPX
// output does not match its own count of points and segments, or when the
// pieces change what comes out.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/checksum.h"
#include "receiver/track_export.h"

namespace {

using namespace veltrana;

class Collected : public ExportOutput {
 public:
  void write(std::string_view piece) override { text.append(piece); }
  std::string text;
};

struct Result {
  std::string text;
  TrackSummary summary;
  NmeaTextReader::Counts counts;
};

Result convert(ExportFormat format, const std::vector<std::vector<std::uint8_t>>& pieces) {
  Collected body;
  ExportOptions options;
  options.format = format;
  TrackConverter converter(options, body);
  for (const auto& piece : pieces) {
    if (piece.empty()) {
      converter.endInput();  // an empty piece ends a file
    } else {
      converter.feed(piece);
    }
  }
  converter.endInput();
  converter.finish();
  return {converter.head() + body.text + converter.tail(), converter.summary(), converter.counts()};
}

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

void checkPlainNmea(const Result& nmea) {
  std::size_t lines = 0;
  for (std::size_t start = 0; start < nmea.text.size();) {
    const std::size_t end = nmea.text.find('\n', start);
    if (end == std::string::npos) std::abort();
    if (!checksumMatches(std::string_view(nmea.text).substr(start, end - start))) std::abort();
    ++lines;
    start = end + 1;
  }
  if (lines != nmea.counts.sentences) std::abort();
}

void checkGpx(const Result& gpx) {
  if (occurrences(gpx.text, "<trkpt ") != gpx.summary.points) std::abort();
  if (occurrences(gpx.text, "<trkseg>") != gpx.summary.segments) std::abort();
  if (occurrences(gpx.text, "</trkseg>") != gpx.summary.segments) std::abort();
  if (gpx.summary.points > 0 &&
      (gpx.summary.minLatitude < -90.0 || gpx.summary.maxLatitude > 90.0 ||
       gpx.summary.minLongitude < -180.0 || gpx.summary.maxLongitude > 180.0)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::vector<std::uint8_t>> pieces;
  std::vector<std::uint8_t> whole;
  while (input.remaining_bytes() > 0) {
    const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 200);
    pieces.push_back(input.ConsumeBytes<std::uint8_t>(length));
    whole.insert(whole.end(), pieces.back().begin(), pieces.back().end());
    if (pieces.back().empty()) whole.clear();  // files are not compared across their ends
  }
  checkPlainNmea(convert(ExportFormat::Nmea, pieces));
  const Result gpx = convert(ExportFormat::Gpx, pieces);
  checkGpx(gpx);
  convert(ExportFormat::Kml, pieces);
  convert(ExportFormat::Csv, pieces);
  // Without file ends among the pieces, how the bytes were cut changes nothing.
  bool oneFile = true;
  for (const auto& piece : pieces) oneFile = oneFile && !piece.empty();
  if (oneFile && convert(ExportFormat::Gpx, {whole}).text != gpx.text) std::abort();
  return 0;
}

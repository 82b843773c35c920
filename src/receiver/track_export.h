#pragma once
// A track in the formats other programs read: GPX 1.1, KML 2.2, CSV, and the
// valid sentences themselves as plain NMEA. The converter streams: bytes in,
// text out in pieces, memory bounded whatever the input's size.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "receiver/gnss_epoch.h"
#include "receiver/nmea_input.h"
#include "receiver/track.h"

namespace veltrana {

enum class ExportFormat { Gpx, Kml, Csv, Nmea };

std::optional<ExportFormat> exportFormatNamed(std::string_view name);
// From the file name's extension: .gpx, .kml, .csv, .nmea.
std::optional<ExportFormat> exportFormatOfPath(const std::filesystem::path& path);

struct TrackSummary {
  std::uint64_t points = 0;
  std::uint64_t segments = 0;
  double minLatitude = 0.0, maxLatitude = 0.0, minLongitude = 0.0, maxLongitude = 0.0;
  void add(const TrackPoint& point, bool startsSegment);
};

struct ExportOptions {
  ExportFormat format = ExportFormat::Gpx;
  TrackBuilder::Options track{};
  bool crlf = false;  // plain NMEA's line end
  // The file's creation time written into GPX and KML (milliseconds since
  // 1970, UTC).
  std::int64_t createdAt = 0;
};

// Where the converter's text goes.
class ExportOutput {
 public:
  virtual ~ExportOutput() = default;
  virtual void write(std::string_view text) = 0;
};

class TrackWriter;

class TrackConverter {
 public:
  // body receives the text between head() and tail().
  TrackConverter(const ExportOptions& options, ExportOutput& body);
  ~TrackConverter();
  TrackConverter(const TrackConverter&) = delete;
  TrackConverter& operator=(const TrackConverter&) = delete;

  void feed(std::span<const std::uint8_t> bytes);
  // Ends one input file; returns how many valid sentences it held.
  std::uint64_t endInput();
  // Ends the track and writes what the body still holds.
  void finish();

  // GPX names the track's bounds before its points: its head is known only
  // after finish(). Every other head is known from the start.
  bool headNeedsSummary() const;
  std::string head() const;
  std::string tail() const;

  const NmeaTextReader::Counts& counts() const { return reader_.counts(); }
  const TrackSummary& summary() const { return summary_; }

 private:
  void flush(bool always);

  ExportOptions options_;
  ExportOutput& body_;
  std::unique_ptr<TrackWriter> writer_;
  std::string buffer_;
  TrackSummary summary_;
  TrackBuilder builder_;
  GnssTracker tracker_;
  NmeaTextReader reader_;
  std::uint64_t sentencesBeforeInput_ = 0;
};

// Text of one time as ISO 8601 UTC, with milliseconds only when there are some.
std::string isoTime(std::int64_t millisecondsSince1970);

}  // namespace veltrana

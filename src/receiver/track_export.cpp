/*
 * Converts receiver bytes into track text, piece by piece. TrackConverter chains the stages:
 * feed() hands bytes to reader_, whose sentences go to tracker_, then as epochs to builder_, whose
 * points update summary_ and are turned into text in buffer_ by the writer for the chosen format;
 * NMEA output takes sentences straight from reader_ to the writer. flush() passes the buffer on to
 * the body. The caller ends each input with endInput(), calls finish() after the last, and puts
 * head() and tail() around the body itself, tail() only after finish() because it depends on the
 * points written.
 */
#include "receiver/track_export.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <type_traits>

namespace veltrana {

// Writes one format's text for the points the builder lets out.
class TrackWriter {
 public:
  virtual ~TrackWriter() = default;
  // True when head() reads the summary, so the caller must wait for finish() before asking for it.
  virtual bool headNeedsSummary() const { return false; }
  virtual std::string head(const TrackSummary& summary) const = 0;
  virtual void point(const TrackPoint& point, bool startsSegment, std::string& out) = 0;
  // Does nothing unless overridden: the track formats work from points, and only NMEA output uses
  // sentences.
  virtual void sentence(std::string_view /*sentence*/, std::string& /*out*/) {}
  virtual std::string tail(const TrackSummary& summary) const = 0;
};

namespace {

// Text goes to the output in pieces of about this size.
constexpr std::size_t kFlushBytes = std::size_t{64} * 1024;

// Nine decimals of a degree are 0.1 mm: finer than any receiver reports.
constexpr int kCoordinateDecimals = 9;
constexpr int kSpeedDecimals = 3;

// to_chars ignores the locale, so the decimal separator is a point, and it writes no terminator,
// so result.ptr marks the end. With 9 decimals 48.1 becomes 48.100000000.
void appendFixed(std::string& out, double value, int decimals) {
  char text[64];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  out.append(text, result.ptr);
}

// The shortest text that reads back as the same number: what the receiver sent.
void appendShortest(std::string& out, double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  out.append(text, result.ptr);
}

void appendInteger(std::string& out, std::int64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

// Splits milliseconds since midnight: 45296789 gives 45296 seconds and 789 ms, written
// 12:34:56.789. Whole seconds get no fraction, so 45296000 is 12:34:56.
void appendTimeOfDay(std::string& out, nmea::TimeOfDay time) {
  char text[24];
  const int milliseconds = time % 1000;
  const int seconds = time / 1000;
  const int length = milliseconds == 0
                         ? std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600,
                                         seconds / 60 % 60, seconds % 60)
                         : std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", seconds / 3600,
                                         seconds / 60 % 60, seconds % 60, milliseconds);
  out.append(text, static_cast<std::size_t>(length));
}

void appendIsoTime(std::string& out, std::int64_t millisecondsSince1970) {
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds{millisecondsSince1970}};
  // floor rounds towards the past, so the rest of the day is not negative before 1970 either: -1
  // gives 1969-12-31T23:59:59.999Z.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  char text[16];
  const int length =
      std::snprintf(text, sizeof text, "%04d-%02u-%02uT", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  out.append(text, static_cast<std::size_t>(length));
  appendTimeOfDay(out, static_cast<nmea::TimeOfDay>((time - day).count()));
  out.push_back('Z');
}

// Writes nothing for an absent value, so optional elements vanish instead of standing empty. The
// name goes out unescaped and must be a valid element name.
template <typename T>
void appendElement(std::string& out, std::string_view indent, std::string_view name,
                   const std::optional<T>& value) {
  if (!value) return;
  out.append(indent).append("<").append(name).append(">");
  if constexpr (std::is_integral_v<T>) {
    appendInteger(out, *value);
  } else {
    appendShortest(out, *value);
  }
  out.append("</").append(name).append(">\n");
}

// Builds GPX with one trkseg per segment. point() closes the previous segment only when the next
// begins, so one is left open after the last point for tail() to close.
class GpxWriter : public TrackWriter {
 public:
  explicit GpxWriter(std::int64_t createdAt) : createdAt_(createdAt) {}

  bool headNeedsSummary() const override { return true; }

  std::string head(const TrackSummary& summary) const override {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"Veltrana nmea-export\"\n"
        "     xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
        "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        "     xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\"\n"
        "     xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
        "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n"
        "  <metadata>\n    <time>";
    appendIsoTime(out, createdAt_);
    out.append("</time>\n");
    // Without points the bounds would be the summary's initial zeros, a false position, so the
    // element is left out.
    if (summary.points > 0) {
      out.append("    <bounds minlat=\"");
      appendFixed(out, summary.minLatitude, kCoordinateDecimals);
      out.append("\" minlon=\"");
      appendFixed(out, summary.minLongitude, kCoordinateDecimals);
      out.append("\" maxlat=\"");
      appendFixed(out, summary.maxLatitude, kCoordinateDecimals);
      out.append("\" maxlon=\"");
      appendFixed(out, summary.maxLongitude, kCoordinateDecimals);
      out.append("\"/>\n");
    }
    out.append("  </metadata>\n  <trk>\n");
    return out;
  }

  // The elements in the order the schema's wptType gives them.
  void point(const TrackPoint& point, bool startsSegment, std::string& out) override {
    if (startsSegment) {
      if (open_) out.append("    </trkseg>\n");
      out.append("    <trkseg>\n");
      open_ = true;
    }
    out.append("      <trkpt lat=\"");
    appendFixed(out, point.latitude, kCoordinateDecimals);
    out.append("\" lon=\"");
    appendFixed(out, point.longitude, kCoordinateDecimals);
    out.append("\">\n");
    constexpr std::string_view indent = "        ";
    appendElement(out, indent, "ele", point.altitude);
    if (point.time) {
      out.append(indent).append("<time>");
      appendIsoTime(out, *point.time);
      out.append("</time>\n");
    }
    appendElement(out, indent, "geoidheight", point.geoidSeparation);
    if (const std::string_view fix = fixName(point.fix); !fix.empty()) {
      out.append(indent).append("<fix>").append(fix).append("</fix>\n");
    }
    if (point.satellites && *point.satellites >= 0)
      appendElement(out, indent, "sat", point.satellites);
    appendElement(out, indent, "hdop", point.hdop);
    appendElement(out, indent, "vdop", point.vdop);
    appendElement(out, indent, "pdop", point.pdop);
    if (point.speed || point.course) {
      // GPX has no element for motion; Garmin's track point extension is
      // the one other programs read.
      out.append(indent).append("<extensions><gpxtpx:TrackPointExtension>");
      if (point.speed) {
        out.append("<gpxtpx:speed>");
        appendFixed(out, *point.speed, kSpeedDecimals);
        out.append("</gpxtpx:speed>");
      }
      if (point.course) {
        out.append("<gpxtpx:course>");
        appendShortest(out, *point.course);
        out.append("</gpxtpx:course>");
      }
      out.append("</gpxtpx:TrackPointExtension></extensions>\n");
    }
    out.append("      </trkpt>\n");
  }

  std::string tail(const TrackSummary& summary) const override {
    // The summary counts the same points that point() writes, and the first of them opens a
    // trkseg, so more than zero means one is still open.
    std::string out = summary.points > 0 ? "    </trkseg>\n" : "";
    return out + "  </trk>\n</gpx>\n";
  }

 private:
  std::int64_t createdAt_;
  bool open_ = false;
};

// KML puts longitude first, the reverse of the order in the GPX and CSV output, and altitude is an
// optional third number: 11.500000000,48.100000000,520.5.
void appendKmlCoordinate(std::string& out, const TrackPoint& point) {
  appendFixed(out, point.longitude, kCoordinateDecimals);
  out.push_back(',');
  appendFixed(out, point.latitude, kCoordinateDecimals);
  if (point.altitude) {
    out.push_back(',');
    appendShortest(out, *point.altitude);
  }
}

// Writes each segment as its own Placemark with a line, then two point Placemarks for the ends of
// the track. The ends are written by tail(), so the first and last points are kept as copies
// meanwhile.
class KmlWriter : public TrackWriter {
 public:
  std::string head(const TrackSummary&) const override {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
           "  <Document>\n"
           "    <name>Track</name>\n";
  }

  void point(const TrackPoint& point, bool startsSegment, std::string& out) override {
    if (startsSegment) {
      if (segments_ > 0) closeSegment(out);
      ++segments_;
      out.append("    <Placemark>\n      <name>Segment ");
      appendInteger(out, static_cast<std::int64_t>(segments_));
      // Heights are the receiver's, above sea level.
      out.append(
          "</name>\n      <LineString>\n        <altitudeMode>absolute</altitudeMode>\n"
          "        <coordinates>\n");
      // Set once for the whole track, not once per segment.
      if (!first_) first_ = point;
    }
    out.append("          ");
    appendKmlCoordinate(out, point);
    out.push_back('\n');
    last_ = point;
  }

  std::string tail(const TrackSummary&) const override {
    std::string out;
    if (segments_ > 0) {
      closeSegment(out);
      endPlacemark(out, "Start", *first_);
      endPlacemark(out, "End", *last_);
    }
    return out + "  </Document>\n</kml>\n";
  }

 private:
  static void closeSegment(std::string& out) {
    out.append("        </coordinates>\n      </LineString>\n    </Placemark>\n");
  }

  static void endPlacemark(std::string& out, std::string_view name, const TrackPoint& point) {
    out.append("    <Placemark>\n      <name>").append(name).append("</name>\n");
    if (point.time) {
      out.append("      <TimeStamp><when>");
      appendIsoTime(out, *point.time);
      out.append("</when></TimeStamp>\n");
    }
    out.append(
        "      <Point>\n        <altitudeMode>absolute</altitudeMode>\n        <coordinates>");
    appendKmlCoordinate(out, point);
    out.append("</coordinates>\n      </Point>\n    </Placemark>\n");
  }

  std::size_t segments_ = 0;
  std::optional<TrackPoint> first_;
  std::optional<TrackPoint> last_;
};

class CsvWriter : public TrackWriter {
 public:
  std::string head(const TrackSummary&) const override {
    return "time,lat,lon,alt_m,speed_mps,course_deg,fix,satellites,hdop\n";
  }

  void point(const TrackPoint& point, bool, std::string& out) override {
    // Without a date the column holds just the time of day, such as 12:34:56, with no Z.
    if (point.time) {
      appendIsoTime(out, *point.time);
    } else if (point.timeOfDay) {
      appendTimeOfDay(out, *point.timeOfDay);
    }
    // Commas are written whether or not a value is present, eight for nine columns, so an absent
    // altitude leaves an empty cell and later values stay in their columns.
    out.push_back(',');
    appendFixed(out, point.latitude, kCoordinateDecimals);
    out.push_back(',');
    appendFixed(out, point.longitude, kCoordinateDecimals);
    out.push_back(',');
    if (point.altitude) appendShortest(out, *point.altitude);
    out.push_back(',');
    if (point.speed) appendFixed(out, *point.speed, kSpeedDecimals);
    out.push_back(',');
    if (point.course) appendShortest(out, *point.course);
    out.push_back(',');
    out.append(fixName(point.fix));
    out.push_back(',');
    if (point.satellites) appendInteger(out, *point.satellites);
    out.push_back(',');
    if (point.hdop) appendShortest(out, *point.hdop);
    out.push_back('\n');
  }

  std::string tail(const TrackSummary&) const override { return {}; }
};

// Passes sentences through, each followed by the chosen line end, and ignores points.
class NmeaWriter : public TrackWriter {
 public:
  // Both literals live as long as the program, so the view held in lineEnd_ stays valid.
  explicit NmeaWriter(bool crlf) : lineEnd_(crlf ? "\r\n" : "\n") {}
  std::string head(const TrackSummary&) const override { return {}; }
  void point(const TrackPoint&, bool, std::string&) override {}
  void sentence(std::string_view sentence, std::string& out) override {
    out.append(sentence).append(lineEnd_);
  }
  std::string tail(const TrackSummary&) const override { return {}; }

 private:
  std::string_view lineEnd_;
};

std::unique_ptr<TrackWriter> makeWriter(const ExportOptions& options) {
  switch (options.format) {
    case ExportFormat::Gpx:
      return std::make_unique<GpxWriter>(options.createdAt);
    case ExportFormat::Kml:
      return std::make_unique<KmlWriter>();
    case ExportFormat::Csv:
      return std::make_unique<CsvWriter>();
    // Leaves the switch for the return below, which also answers a value outside the enum, so the
    // caller never gets a null writer.
    case ExportFormat::Nmea:
      break;
  }
  return std::make_unique<NmeaWriter>(options.crlf);
}

}  // namespace

std::optional<ExportFormat> exportFormatNamed(std::string_view name) {
  if (name == "gpx") return ExportFormat::Gpx;
  if (name == "kml") return ExportFormat::Kml;
  if (name == "csv") return ExportFormat::Csv;
  if (name == "nmea") return ExportFormat::Nmea;
  return std::nullopt;
}

std::optional<ExportFormat> exportFormatOfPath(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (extension.empty()) return std::nullopt;
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Drops the dot: Track.GPX gives .gpx and then gpx. A lone dot leaves an empty name, which
  // matches no format.
  return exportFormatNamed(std::string_view(extension).substr(1));
}

void TrackSummary::add(const TrackPoint& point, bool startsSegment) {
  // The first point seeds the bounds; starting from the zeros, a track at latitude 48 would keep a
  // minimum of 0.
  if (points == 0) {
    minLatitude = maxLatitude = point.latitude;
    minLongitude = maxLongitude = point.longitude;
  }
  minLatitude = std::min(minLatitude, point.latitude);
  maxLatitude = std::max(maxLatitude, point.latitude);
  minLongitude = std::min(minLongitude, point.longitude);
  maxLongitude = std::max(maxLongitude, point.longitude);
  ++points;
  if (startsSegment) ++segments;
}

std::string isoTime(std::int64_t millisecondsSince1970) {
  std::string text;
  appendIsoTime(text, millisecondsSince1970);
  return text;
}

// The members are built in the order of their declaration, and the callbacks capture this, so the
// object must stay at its address. body is kept by reference and must outlive the converter's
// writes.
TrackConverter::TrackConverter(const ExportOptions& options, ExportOutput& body)
    : options_(options),
      body_(body),
      writer_(makeWriter(options)),
      builder_(options.track,
               [this](const TrackPoint& point, bool startsSegment) {
                 summary_.add(point, startsSegment);
                 writer_->point(point, startsSegment, buffer_);
               }),
      tracker_([this](const GnssEpoch& epoch) { builder_.take(epoch); }),
      reader_([this](std::string_view sentence) {
        // NMEA output bypasses the tracker, so no points are made and summary_ stays at zero.
        if (options_.format == ExportFormat::Nmea) {
          writer_->sentence(sentence, buffer_);
        } else {
          tracker_.take(sentence);
        }
      }) {
  // flush() runs only after a whole feed(), so the buffer can grow past kFlushBytes; the extra
  // 4096 bytes take a small overshoot without a new allocation.
  buffer_.reserve(kFlushBytes + 4096);
}

// Defined here because unique_ptr needs the complete TrackWriter to delete it, and the header only
// declares that class.
TrackConverter::~TrackConverter() = default;

void TrackConverter::feed(std::span<const std::uint8_t> bytes) {
  reader_.feed(bytes);
  flush(false);
}

std::uint64_t TrackConverter::endInput() {
  reader_.endInput();
  flush(false);
  // The reader's count runs on across inputs, so the earlier total is taken off: 120 after one
  // file and 200 after the next give 120 and then 80.
  const std::uint64_t sentences = reader_.counts().sentences - sentencesBeforeInput_;
  sentencesBeforeInput_ = reader_.counts().sentences;
  return sentences;
}

void TrackConverter::finish() {
  // From the front of the chain to its end: epochs the tracker lets out here still reach the
  // builder, whose held points then reach the buffer before the last write.
  tracker_.finish();
  builder_.finish();
  flush(true);
}

bool TrackConverter::headNeedsSummary() const { return writer_->headNeedsSummary(); }
std::string TrackConverter::head() const { return writer_->head(summary_); }
std::string TrackConverter::tail() const { return writer_->tail(summary_); }

void TrackConverter::flush(bool always) {
  // An empty buffer is never written, even at the end, so the body sees no empty pieces.
  if (buffer_.empty() || (!always && buffer_.size() < kFlushBytes)) return;
  body_.write(buffer_);
  buffer_.clear();
}

}  // namespace veltrana

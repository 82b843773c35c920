// nmea-export [--format gpx|kml|csv|nmea] [--output FILE] [--gap SECONDS] [--crlf] [FILE...]
// Turns raw logs and NMEA files into a track other programs read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "receiver/track_export.h"

namespace veltrana {
namespace {

namespace fs = std::filesystem;

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOutput = 3;

// One mebibyte at a time, both for reading inputs and for copying the scratch file, so memory use
// does not grow with the size of a log.
constexpr std::size_t kReadBytes = 1 << 20;

const char* const kUsage =
    "Usage: nmea-export [OPTION]... [FILE]...\n"
    "Turns Veltrana's raw logs (UTF-16) and plain NMEA files into a track: GPX 1.1,\n"
    "KML 2.2, CSV, or the valid sentences as plain NMEA text (UTF-8). Files are read\n"
    "in the order given; without FILE, or for -, standard input is read. Sentences\n"
    "with a bad or missing checksum are skipped and counted on standard error.\n"
    "\n"
    "Options:\n"
    "  -f, --format F     gpx, kml, csv or nmea; without it the output file's\n"
    "                     extension decides, and GPX is the default\n"
    "  -o, --output FILE  write FILE, whole or not at all (default: standard output)\n"
    "  --gap SECONDS      start a new track segment after a gap longer than this\n"
    "                     (default 5); a lost fix always starts one\n"
    "  --crlf             end plain NMEA lines with CR LF instead of LF\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Points are written only while the receiver reports a fix. GPX holds per point\n"
    "ele, time, geoidheight, fix, sat, hdop, vdop and pdop, and speed (m/s) and\n"
    "course (degrees true) in Garmin's TrackPointExtension v2. CSV columns: time,\n"
    "lat, lon, alt_m (above sea level), speed_mps, course_deg, fix, satellites, hdop.\n"
    "Dates come from RMC or ZDA; points before the first date get it afterwards.\n"
    "GPX and KML name their creation time from SOURCE_DATE_EPOCH when it is set.\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  an input is missing, unreadable, a folder, or holds no NMEA\n"
    "  2  the command line was not understood\n"
    "  3  the output could not be written\n";

// What the command line asked for. An empty output means standard output, and an input named "-"
// means standard input. The format is empty only during parsing: parseArguments() settles it
// before it returns, and run() relies on that when it dereferences it.
struct Options {
  std::optional<ExportFormat> format;
  std::string output;
  std::vector<std::string> inputs;
  double gapSeconds = 5.0;
  bool crlf = false;
};

void say(const std::string& line) { std::fprintf(stderr, "nmea-export: %s\n", line.c_str()); }

// Gives no options whenever the program should end at once, with the status to end with in
// exitStatus. That starts as kExitUsage, so each error path can simply return, and only --help and
// --version change it to kExitOk. When options are returned, exitStatus has no meaning.
std::optional<Options> parseArguments(int argc, char** argv, int& exitStatus) {
  Options options;
  exitStatus = kExitUsage;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    // A lone "-" and an empty argument count as file names. After "--" everything does, so "-- -f"
    // reads a file called "-f".
    if (onlyFiles || argument == "-" || argument.empty() || argument[0] != '-') {
      options.inputs.push_back(argument);
    } else if (argument == "--") {
      onlyFiles = true;
    } else if (argument == "-h" || argument == "--help") {
      std::fputs(kUsage, stdout);
      exitStatus = kExitOk;
      return std::nullopt;
    } else if (argument == "--version") {
      std::puts("nmea-export " VELTRANA_VERSION);
      exitStatus = kExitOk;
      return std::nullopt;
    } else if (argument == "--crlf") {
      options.crlf = true;
    } else if ((argument == "-f" || argument == "--format") && hasValue) {
      options.format = exportFormatNamed(argv[++i]);
      if (!options.format) {
        say(std::string("unknown format '") + argv[i] + "' (gpx, kml, csv or nmea)");
        return std::nullopt;
      }
    } else if ((argument == "-o" || argument == "--output") && hasValue) {
      options.output = argv[++i];
      if (options.output.empty()) {
        say("--output needs a file name");
        return std::nullopt;
      }
    } else if (argument == "--gap" && hasValue) {
      const std::string value = argv[++i];
      // from_chars stops at the first character that does not fit, so the end is checked too: "5s"
      // is refused instead of read as 5. It also accepts "inf" and "nan", hence the isfinite test.
      // The upper bound of 1e9 seconds keeps the later conversion to milliseconds, at most 1e12,
      // well inside 64 bits.
      const auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), options.gapSeconds);
      if (error != std::errc() || end != value.data() + value.size() ||
          !std::isfinite(options.gapSeconds) || options.gapSeconds < 0.0 ||
          options.gapSeconds > 1e9) {
        say("--gap needs a number of seconds, 0 or more");
        return std::nullopt;
      }
    } else {
      // An option that takes a value also lands here when it is the last argument, because its own
      // branch requires hasValue.
      say(hasValue || argument.rfind("--", 0) != 0 ? "unknown option " + argument
                                                   : argument + " needs a value");
      std::fputs(kUsage, stderr);
      return std::nullopt;
    }
  }
  if (options.inputs.empty()) options.inputs.emplace_back("-");
  // An explicit --format wins over the output's name. Both steps must stay in this order, before
  // the fallback to GPX, or the extension would never be looked at.
  if (!options.format && !options.output.empty()) {
    options.format = exportFormatOfPath(options.output);
  }
  if (!options.format) options.format = ExportFormat::Gpx;
  return options;
}

// Milliseconds since the Unix epoch. SOURCE_DATE_EPOCH counts seconds, so 1700000000 gives
// 1700000000000. An empty value, or one with anything but a number in it, is passed over and the
// current time is used.
std::int64_t creationTime() {
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != 0) {
    std::int64_t seconds = 0;
    const std::string_view text(epoch);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error == std::errc() && end == text.data() + text.size()) return seconds * 1000;
  }
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Why an input cannot be read, before anything is written.
std::optional<std::string> inputProblem(const std::string& name) {
  if (name == "-") return std::nullopt;
  std::error_code error;
  // Opening a folder for reading can succeed on Linux and fail only at the first read, so folders
  // are ruled out beforehand. If the name cannot be examined at all, this is false without
  // throwing, and the fopen below supplies the reason.
  if (fs::is_directory(name, error)) return name + ": is a folder, not a file";
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return name + ": " + std::strerror(errno);
  std::fclose(file);
  return std::nullopt;
}

// Output through stdio, remembering the first failure.
class FileOutput : public ExportOutput {
 public:
  // The stream is borrowed: whoever opened it closes it, after the last write and flush.
  explicit FileOutput(std::FILE* file) : file_(file) {}
  void write(std::string_view text) override {
    // After a failure further text is dropped, so callers can go on writing and ask once at the
    // end, and error_ still tells the first cause.
    if (failed_ || text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) fail();
  }
  // Copies the whole of from, read from its start.
  void copyFrom(std::FILE* from) {
    std::vector<char> buffer(kReadBytes);
    // The stream was written until now, and C requires a repositioning call like this one between
    // writing and reading the same stream.
    std::rewind(from);
    std::size_t got = 0;
    while (!failed_ && (got = std::fread(buffer.data(), 1, buffer.size(), from)) > 0) {
      write({buffer.data(), got});
    }
    // fread returns 0 at the end and on an error alike, and only the error flag tells them apart.
    // Without this check a half-copied track would pass as complete.
    if (std::ferror(from) != 0) fail();
  }
  // stdio holds text back in its buffer, so a full disk may show only here. Success is known only
  // once this has returned true.
  bool flush() {
    if (!failed_ && std::fflush(file_) != 0) fail();
    return !failed_;
  }
  bool failed() const { return failed_; }
  int error() const { return error_; }

 private:
  void fail() {
    failed_ = true;
    // errno is saved at once, because later library calls may overwrite it.
    error_ = errno;
  }
  std::FILE* file_;
  bool failed_ = false;
  int error_ = 0;
};

// Reads each input into the converter; false (with the reason said) when one
// cannot be read or holds no NMEA.
bool convertInputs(const Options& options, TrackConverter& converter) {
  std::vector<std::uint8_t> buffer(kReadBytes);
  for (const std::string& name : options.inputs) {
    const bool standardInput = name == "-";
    std::FILE* file = standardInput ? stdin : std::fopen(name.c_str(), "rb");
    const std::string shown = standardInput ? "standard input" : name;
    // inputProblem() opened the same name earlier, but the file can have gone or changed since
    // then.
    if (file == nullptr) {
      say(shown + ": " + std::strerror(errno));
      return false;
    }
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
      converter.feed({buffer.data(), got});
    }
    const bool readFailed = std::ferror(file) != 0;
    // Saved before fclose, which may set errno itself.
    const int readError = errno;
    if (!standardInput) std::fclose(file);
    if (readFailed) {
      say(shown + ": " + std::strerror(readError));
      return false;
    }
    // Counted for each input separately, so one file without a valid sentence ends the whole
    // export even when the others were good.
    if (converter.endInput() == 0) {
      say(shown + ": holds no NMEA sentence with a valid checksum");
      return false;
    }
  }
  return true;
}

// The output file comes to be by a rename, so it is whole or absent.
class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  // Unless commit() succeeded, the temporary file is still named here and is removed, so every
  // early return in run() leaves an existing output file as it was.
  ~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* open() {
    const fs::path target(path_);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The temporary file lies in the target's own folder because a rename cannot cross file
    // systems. For "out/track.gpx" the pattern is "out/.track.gpx.XXXXXX", and mkstemp replaces
    // the six X in place.
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return nullptr;
    // Noted as soon as the file exists, so the destructor removes it even if a later step here
    // fails.
    temporary_ = pattern;
    // mkstemp makes it private; a new file gets what the umask allows.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    file_ = ::fdopen(fd, "wb");
    // From here on a successful stream owns the descriptor and closes it. Only when fdopen fails
    // must it be closed by hand.
    if (file_ == nullptr) ::close(fd);
    return file_;
  }

  // Makes the written file the output; false with errno set when it fails.
  bool commit() {
    const int fd = ::fileno(file_);
    // The buffer goes to the system first and then to the disk, both before the rename. Otherwise
    // a crash could leave the final name on a file whose content never arrived.
    const bool synced = std::fflush(file_) == 0 && ::fsync(fd) == 0;
    int error = errno;
    const bool closed = std::fclose(file_) == 0;
    // A close error counts only if nothing failed earlier, so the caller sees the first cause.
    if (!closed && synced) error = errno;
    file_ = nullptr;
    if (!synced || !closed || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
      if (synced && closed) error = errno;
      errno = error;
      return false;
    }
    // The temporary name no longer exists after the rename, and clearing it keeps the destructor
    // from unlinking it.
    temporary_.clear();
    return true;
  }

 private:
  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
};

int run(const Options& options) {
  for (const std::string& name : options.inputs) {
    if (auto problem = inputProblem(name)) {
      say(*problem);
      return kExitInput;
    }
  }
  const std::string target = options.output.empty() ? "standard output" : options.output;
  auto outputFailed = [&](int error) {
    say("cannot write " + target + ": " + std::strerror(error));
    return kExitOutput;
  };

  std::optional<OutputFile> outputFile;
  std::FILE* out = stdout;
  if (!options.output.empty()) {
    outputFile.emplace(options.output);
    out = outputFile->open();
    if (out == nullptr) return outputFailed(errno);
  }
  FileOutput output(out);

  ExportOptions exportOptions;
  exportOptions.format = *options.format;
  exportOptions.crlf = options.crlf;
  exportOptions.createdAt = creationTime();
  // The fraction is kept to the millisecond: 2.5 seconds become 2500.
  exportOptions.track.maxGapMilliseconds = std::llround(options.gapSeconds * 1000.0);

  // A head that names the whole track waits for it: the points go to a
  // scratch file meanwhile, so memory stays small.
  std::FILE* spool = nullptr;
  if (exportOptions.format == ExportFormat::Gpx) {
    // The system deletes this file when it is closed, so no path below has to remove it.
    spool = std::tmpfile();
    if (spool == nullptr) return outputFailed(errno);
  }
  // Without a scratch file this wraps the real output merely to have a stream, and the converter
  // is given output instead.
  FileOutput spoolOutput(spool != nullptr ? spool : out);
  TrackConverter converter(exportOptions, spool != nullptr ? spoolOutput : output);
  // This test and the choice of the scratch file above must agree. A format that needs the summary
  // but has no scratch file would get no head at all, and one with a scratch file that does not
  // need it would get its head twice.
  if (!converter.headNeedsSummary()) output.write(converter.head());

  const bool inputsRead = convertInputs(options, converter);
  // A GPX export has written nothing to its output yet at this point. The other formats may
  // already have sent a head and points to standard output, and those stay there.
  if (spool != nullptr && !inputsRead) std::fclose(spool);
  if (!inputsRead) return kExitInput;
  // Must come before the head of a GPX file and before any tail, since both follow the complete
  // track.
  converter.finish();
  if (spool != nullptr) {
    const bool spooled = spoolOutput.flush();
    output.write(converter.head());
    if (spooled) output.copyFrom(spool);
    std::fclose(spool);
    if (!spooled) return outputFailed(spoolOutput.error());
  }
  output.write(converter.tail());
  // Reports the first failure of any write since the output was opened, and must pass before
  // commit() gives the file its name.
  if (!output.flush()) return outputFailed(output.error());
  if (outputFile && !outputFile->commit()) return outputFailed(errno);

  const auto& counts = converter.counts();
  if (counts.badChecksum > 0) {
    say("skipped " + std::to_string(counts.badChecksum) +
        " sentence(s) with a bad or missing checksum");
  }
  // An empty track is still written and the exit status stays 0; this is only a notice. NMEA
  // output is left out because it carries sentences, not points.
  if (*options.format != ExportFormat::Nmea && converter.summary().points == 0) {
    say("no position with a fix: the track is empty");
  }
  return kExitOk;
}

}  // namespace
}  // namespace veltrana

int main(int argc, char** argv) {
  int exitStatus = 0;
  const auto options = veltrana::parseArguments(argc, argv, exitStatus);
  if (!options) return exitStatus;
  return veltrana::run(*options);
}

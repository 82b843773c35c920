// Reception throughput: framing, checksum, dispatch and GGA/RMC parsing fed
// from memory in 60-byte reads, as the reader takes them from a port.
//
//   nmea-bench                  generated streams, clean and with faults
//   nmea-bench FILE             any NMEA file, measured the same way
//   nmea-bench --sentences N    one pass over a smaller generated stream (for
//                               callgrind); --positions-only: GGA and RMC alone
//   nmea-bench --cost [FILE]    instructions per sentence and per epoch under
//                               callgrind, on FILE or on a four-system stream
//                               of today's receivers made by make-track --gnss:
//                               all of reception, and the part that decodes
//                               fix, time, motion and satellites
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/files_linux.h"
#include "receiver/checksum.h"
#include "receiver/receiver_context.h"
#include "receiver/sentence_framer.h"

// Feeds NMEA byte streams through a SentenceFramer bound to a ReceiverContext and reports either
// wall-clock throughput or callgrind instruction counts. A stream is built or read whole into
// memory first, so the timed loop covers only framing and what it calls. For cost figures the
// program starts itself again under valgrind with --one-pass, and the exit status of that child
// tells whether its count may be used. The generated streams come from a fixed seed, which makes
// runs comparable. main picks one of these paths from the arguments, and only the throughput path
// reaches Google Benchmark.
extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Shorter than a generated GGA line, which is 72 bytes with its checksum and line end, so
// sentences are regularly split across reads.
constexpr std::size_t kReadSize = 60;
constexpr std::size_t kDefaultBytes = 50u * 1000 * 1000;

void appendSentence(Bytes& out, const std::string& body) {
  const std::string line = veltrana::withChecksum(body) + "\r\n";
  out.insert(out.end(), line.begin(), line.end());
}

// The width counts the decimal point and pads with zeros: fixed(16.0, 4, 7) gives "16.0000" and
// 9.5 would give "09.5000". NMEA minutes need those two leading digits, because the degrees are
// put directly in front.
std::string fixed(double value, int decimals, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*.*f", width, decimals, value);
  return text;
}

// One second of a receiver's output at a moving position: GGA, RMC, GSA, GSV.
void appendSecond(Bytes& out, int second, std::mt19937& random, bool positionsOnly) {
  // The wrap at 6000 keeps the minutes below 60, so the fixed degrees stay right: latitude ends at
  // 20.1993 and longitude at 17.5989 before both start again.
  const double latMinutes = 16.0 + (second % 6000) * 0.0007;
  const double lonMinutes = 11.0 + (second % 6000) * 0.0011;
  const std::string time = std::to_string(100000 + second % 86400);
  const std::string lat = "49" + fixed(latMinutes, 4, 7);
  const std::string lon = "123" + fixed(lonMinutes, 4, 7);
  // Alternates the talker of GGA and RMC, GP in even seconds and GN in odd ones, so both prefixes
  // are exercised.
  const char* talker = second % 2 ? "GN" : "GP";
  appendSentence(out, std::string(talker) + "GGA," + time + ".00," + lat + ",N," + lon +
                          ",W,1,08,0.9,545.4,M,46.9,M,,");
  appendSentence(out, std::string(talker) + "RMC," + time + ".00,A," + lat + ",N," + lon +
                          ",W,0.13,309.62,120598,,,A");
  if (positionsOnly) return;
  appendSentence(out, "GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
  // Gives 8 to 11. The draw comes from the generator that also decides the faults, so adding or
  // removing a draw here changes the whole faulty stream.
  const int satellites = 8 + static_cast<int>(random() % 4);
  appendSentence(out, "GPGSV,2,1," + std::to_string(satellites) +
                          ",01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45");
}

// Stops at whichever target is reached first; SIZE_MAX switches a target off. Both are tested only
// between whole seconds, so the result can overshoot: 10 sentences asked for gives 12, or 10 with
// positionsOnly.
Bytes generate(std::size_t targetBytes, std::size_t targetSentences, bool faults,
               bool positionsOnly = false) {
  Bytes out;
  out.reserve(targetBytes + 1024);
  std::mt19937 random(20261215);
  std::size_t sentences = 0;
  for (int second = 0; out.size() < targetBytes && sentences < targetSentences; ++second) {
    // Marks where this second begins, so that a fault can hit its first sentence. Offsets 10 to 49
    // fall inside the GGA; one second in 25, at four sentences a second, makes one sentence in
    // 100.
    const std::size_t start = out.size();
    appendSecond(out, second, random, positionsOnly);
    // Must match the number of sentences appendSecond writes, or the sentence target is missed.
    sentences += positionsOnly ? 2 : 4;
    if (!faults) continue;
    // About 1% of the sentences get a wrong byte; some line noise between seconds.
    if (random() % 25 == 0) out[start + 10 + random() % 40] ^= 0x20;
    if (random() % 10 == 0) {
      for (int i = 0; i < 30; ++i) out.push_back(static_cast<std::uint8_t>(random() % 256));
      // The line end closes the noise, so the next second's GGA starts on a line of its own.
      out.push_back('\r');
      out.push_back('\n');
    }
  }
  return out;
}

// Feeds the stream once in reads of kReadSize bytes.
std::size_t feed(veltrana::SentenceFramer& framer, const Bytes& stream) {
  const std::span<const std::uint8_t> all(stream);
  std::size_t reads = 0;
  for (std::size_t at = 0; at < all.size(); at += kReadSize) {
    framer.takeRead(all.subspan(at, std::min(kReadSize, all.size() - at)));
    ++reads;
  }
  return reads;
}

// Counts line feeds, not accepted sentences, so in a faulty stream the damaged sentences and the
// noise lines are included.
std::size_t countSentences(const Bytes& stream) {
  return static_cast<std::size_t>(std::count(stream.begin(), stream.end(), '\n'));
}

// Context and framer are built once, outside the timed loop, and carry their state from one pass
// to the next. The stream is only pointed to and must outlive the run.
void runStream(benchmark::State& state, const Bytes* stream) {
  veltrana::platform::Services services;
  veltrana::ReceiverContext context(services);
  veltrana::SentenceFramer framer(context);
  for (auto _ : state) {
    benchmark::DoNotOptimize(feed(framer, *stream));
    benchmark::ClobberMemory();
  }
  const double lines = static_cast<double>(countSentences(*stream));
  // The library multiplies this by the iterations and divides by the time: 1000 lines, 50 passes
  // and 2 seconds show as 25000 a second.
  state.counters["sentences/s"] =
      benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream->size()));
  // A flag rather than a count: 1 once a bad checksum has been seen in any pass.
  state.counters["bad"] = context.badChecksumSeen.load() ? 1 : 0;
  const auto position = context.position();
  state.counters["lat"] = position.latitude;
}

// Ends the program with status 2 on failure, so callers have no error to handle.
Bytes readFile(const char* path) {
  std::string error;
  const auto text = veltrana::platform::readFile(path, std::size_t{1} << 32, error);
  if (!text) {
    std::fprintf(stderr, "nmea-bench: cannot read %s: %s\n", path, error.c_str());
    std::exit(2);
  }
  return Bytes(text->begin(), text->end());
}

// Runs argv to its end; its standard output goes to out when given.
int runProgram(std::vector<std::string> argv, const char* out = nullptr) {
  std::vector<char*> pointers;
  for (auto& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out != nullptr ? out : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes whichever of the two lines comes first: "totals: 12345" gives 12345. A file that cannot be
// opened yields no lines and so nothing.
std::optional<unsigned long long> callgrindTotal(const std::filesystem::path& out) {
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    for (const char* key : {"totals: ", "summary: "}) {
      if (line.rfind(key, 0) == 0) {
        return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
      }
    }
  }
  return std::nullopt;
}

// Instructions callgrind counts inside the functions matching what, over one
// pass of this program over file.
std::optional<unsigned long long> instructionsIn(const char* self, const std::string& file,
                                                 const std::string& what,
                                                 const std::filesystem::path& out) {
  // Collection is switched on when a matching function is entered and off when it is left, so
  // loading the file is not counted. A failed --one-pass child makes the status nonzero, and its
  // count is dropped.
  if (runProgram({"valgrind", "-q", "--tool=callgrind", "--toggle-collect=" + what,
                  "--callgrind-out-file=" + out.string(), self, "--one-pass", file}) != 0) {
    return std::nullopt;
  }
  return callgrindTotal(out);
}

int printCost(const char* self, std::string file) {
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("nmea-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  // An empty name asks for a generated track, which lies in the work folder and must be read
  // before that folder is removed.
  if (file.empty()) {
    file = (work / "gnss.nmea").string();
    if (runProgram({MAKE_TRACK_PATH, "600", "--gnss"}, file.c_str()) != 0) {
      std::fprintf(stderr, "nmea-bench: make-track failed\n");
      return 1;
    }
  }
  const Bytes stream = readFile(file.c_str());
  const auto sentences = static_cast<double>(countSentences(stream));
  const auto all = instructionsIn(self, file, "*SentenceFramer::takeRead*", work / "all.out");
  const auto decoding =
      instructionsIn(self, file, "*ReceiverContext::takeForGnss*", work / "gnss.out");
  std::filesystem::remove_all(work);
  if (!all || !decoding) {
    std::fprintf(stderr, "nmea-bench: callgrind failed (is valgrind installed?)\n");
    return 1;
  }
  std::size_t epochCount = 0;
  // Skips the two talker letters after the dollar sign, so $GPGGA and $GNGGA both count. One GGA
  // stands for one epoch.
  for (std::size_t i = 0; i + 6 < stream.size(); ++i) {
    if (stream[i] == '$' && std::memcmp(&stream[i + 3], "GGA", 3) == 0) ++epochCount;
  }
  const double perEpoch = epochCount > 0 ? sentences / static_cast<double>(epochCount) : 0.0;
  std::printf("%s: %.0f sentences, %zu epochs (%.1f sentences each), callgrind, instructions\n",
              file.c_str(), sentences, epochCount, perEpoch);
  std::printf(
      "  all of reception (framing, checksum, positions, epochs): %8.0f a sentence %9.0f an "
      "epoch\n",
      static_cast<double>(*all) / sentences, static_cast<double>(*all) / epochCount);
  std::printf(
      "  of which fix, time, motion and satellites:              %8.0f a sentence %9.0f an epoch\n",
      static_cast<double>(*decoding) / sentences, static_cast<double>(*decoding) / epochCount);
  // The subtraction relies on takeForGnss running inside takeRead; the counts are unsigned.
  std::printf("  the rest, as before them (positions of GGA and RMC):    %8.0f a sentence\n",
              static_cast<double>(*all - *decoding) / sentences);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t sentences = SIZE_MAX;
  bool positionsOnly = false;
  const char* file = nullptr;
  // Google Benchmark expects the program name first, followed by the options this loop does not
  // know.
  std::vector<char*> passOn = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    // Ends argument handling at once: the next argument is taken as the file and later ones are
    // ignored.
    if (std::strcmp(argv[i], "--cost") == 0) {
      return printCost(argv[0], i + 1 < argc ? argv[i + 1] : "");
    }
    if (std::strcmp(argv[i], "--one-pass") == 0 && i + 1 < argc) {
      // Under callgrind: one pass over a file, nothing else.
      const Bytes stream = readFile(argv[i + 1]);
      veltrana::platform::Services services;
      veltrana::ReceiverContext context(services);
      veltrana::SentenceFramer framer(context);
      feed(framer, stream);
      // Success means the context ended up receiving, so a file without usable sentences gives no
      // cost figure.
      return context.linkStatus.load() == veltrana::kLinkReceiving ? 0 : 1;
    }
    if (std::strcmp(argv[i], "--sentences") == 0 && i + 1 < argc) {
      sentences = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--positions-only") == 0) {
      // Has an effect only together with --sentences; the default streams always hold all four
      // sentence types.
      positionsOnly = true;
    } else if (argv[i][0] == '-') {
      passOn.push_back(argv[i]);
    } else {
      file = argv[i];
    }
  }
  // Registration keeps just the addresses, so these buffers must stay alive and unchanged until
  // the benchmarks have run.
  static Bytes clean, faulty, fromFile;
  // A named file wins over --sentences.
  if (file != nullptr) {
    fromFile = readFile(file);
    benchmark::RegisterBenchmark("file", runStream, &fromFile)->Unit(benchmark::kMillisecond);
  } else if (sentences != SIZE_MAX) {
    // One pass only: instructions per sentence under callgrind.
    clean = generate(SIZE_MAX, sentences, false, positionsOnly);
    veltrana::platform::Services services;
    veltrana::ReceiverContext context(services);
    veltrana::SentenceFramer framer(context);
    feed(framer, clean);
    std::printf("sentences=%zu bytes=%zu linkStatus=%d\n", countSentences(clean), clean.size(),
                context.linkStatus.load());
    return 0;
  } else {
    clean = generate(kDefaultBytes, SIZE_MAX, false);
    faulty = generate(kDefaultBytes, SIZE_MAX, true);
    benchmark::RegisterBenchmark("clean", runStream, &clean)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("faults", runStream, &faulty)->Unit(benchmark::kMillisecond);
  }
  int passCount = static_cast<int>(passOn.size());
  // Removes the options it recognises from the array and lowers the count, hence the writable
  // copy.
  benchmark::Initialize(&passCount, passOn.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

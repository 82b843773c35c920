// A simulated GPS receiver on a pseudo-terminal, for users and tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "options.h"
#include "platform/linux/files_linux.h"
#include "platform/linux/serial_linux.h"
#include "platform/sim_line.h"
#include "replay.h"

namespace veltrana::sim {
namespace {

namespace fs = std::filesystem;

// The whole track is held in memory; a day at 4800 baud is some 40 MB.
constexpr std::size_t kMaxTrackBytes = std::size_t{256} << 20;

// Each sentence offered adds to at most one of valid, corrupted and dropped. One replaced by noise
// adds to noiseBytes instead, and one during which a signal arrives may be in sentences alone. The
// half sentence of --stop-mid-sentence-after is not counted.
struct Stats {
  unsigned long long sentences = 0;  // offered to the line, faults included
  unsigned long long valid = 0;      // whole, with a good checksum
  unsigned long long corrupted = 0;
  unsigned long long dropped = 0;  // did not fit: nobody read the port
  unsigned long long noiseBytes = 0;
};

// The copy beside the program wins over the installed one: /usr/bin/nmea-sim looks in /usr/bin
// first, then in /usr/bin/../share/veltrana/tracks. An empty path means that neither is a regular
// file.
fs::path findSampleTrack() {
  std::error_code error;
  const fs::path exeDir = fs::read_symlink("/proc/self/exe", error).parent_path();
  const fs::path candidates[] = {exeDir / "sample.nmea",
                                 exeDir / "../share/veltrana/tracks/sample.nmea"};
  for (const auto& candidate : candidates) {
    if (!candidate.empty() && fs::is_regular_file(candidate, error)) return candidate;
  }
  return {};
}

// run() walks the epochs, sendEpoch() and sendSentence() pick what goes out, sendPaced() and
// waitUntil() keep time. Three flags say why sending stopped: idle_ leaves the port open, stopped_
// means a signal, unplugged_ a closed master; with none set, the time was up. The options are held
// by reference and must outlive the object.
class Simulator {
 public:
  Simulator(const SimOptions& options, std::vector<Epoch> epochs, int master, int signals)
      : options_(options),
        epochs_(std::move(epochs)),
        master_(master),
        signals_(signals),
        start_(SimClock::now()),
        pacer_(start_, options.baud, options.epochsPerSecond) {
    if (!options.recordFile.empty()) record_.open(options.recordFile, std::ios::binary);
  }

  bool recordOpen() const { return options_.recordFile.empty() || record_.is_open(); }

  // Runs until the time is up, a signal came, or the plug was pulled.
  void run() {
    for (std::size_t epoch = 0; !finished(); epoch = (epoch + 1) % epochs_.size()) {
      if (!sendEpoch(epochs_[epoch])) break;
      if (!options_.fast && !waitUntil(pacer_.nextEpoch())) break;
    }
    if (idle_) idleUntilTheEnd();
    if (unplugged_) std::fprintf(stderr, "nmea-sim: unplugged\n");
  }

  const Stats& stats() const { return stats_; }
  // Neither a signal nor an unplug ended the run.
  bool endedOnTime() const { return !stopped_ && !unplugged_; }

  // Closing the master throws away what the other end has not read yet, so a
  // run that ends on time first gives it a moment to read the last sentences.
  void letTheReaderCatchUp(const std::string& slavePath) {
    const int slave = ::open(slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return;
    const auto giveUp = SimClock::now() + std::chrono::seconds(2);
    int unread = 0;
    // FIONREAD on the slave counts the bytes still waiting for a reader. It is checked every 20 ms
    // for at most 2 s, and a signal cuts the wait short.
    while (SimClock::now() < giveUp && ::ioctl(slave, FIONREAD, &unread) == 0 && unread > 0) {
      if (!waitUntil(SimClock::now() + std::chrono::milliseconds(20))) break;
    }
    ::close(slave);
  }

 private:
  double elapsed() const { return std::chrono::duration<double>(SimClock::now() - start_).count(); }
  static bool reached(const std::optional<double>& limit, double now) {
    return limit && now >= *limit;
  }

  // False once the run should stop sending.
  bool finished() {
    const double now = elapsed();
    // The order decides when several limits have passed: --seconds beats an unplug, so with both
    // at 5 the run counts as ended on time and the master stays open.
    if (stopped_ || reached(options_.seconds, now)) return true;
    if (reached(options_.unplugAfter, now)) {
      ::close(master_);
      master_ = -1;
      unplugged_ = true;
      return true;
    }
    if (reached(options_.silentAfter, now)) idle_ = true;
    return idle_;
  }

  bool sendEpoch(const Epoch& epoch) {
    for (const std::string& sentence : epoch) {
      if (finished()) return false;
      if (reached(options_.stopMidSentenceAfter, elapsed())) {
        // Half of the text and no CR LF: the ten characters $GPGGA,1*7 would go out as $GPGG. It
        // goes straight to send(), so it is neither counted nor paced.
        send(sentence.substr(0, sentence.size() / 2));
        idle_ = true;
        return false;
      }
      if (!sendSentence(sentence)) return false;
    }
    return true;
  }

  bool sendSentence(const std::string& sentence) {
    ++stats_.sentences;
    // Asked anew for every sentence, so a reader that sets the right speed gets real sentences
    // from the next one on. An unknown rate counts as a wrong one.
    const auto theirRate = platform::tty::lineRate(master_);
    if (!theirRate || !ratesMatch(options_.baud, *theirRate)) {
      const std::string noise = lineNoise(sentence.size() + 2, random_);
      stats_.noiseBytes += noise.size();
      return sendPaced(noise).has_value();
    }
    // The count was raised above and includes sentences dropped or sent as noise: with
    // --corrupt-every 3 the 3rd, 6th and 9th offered are due to be broken. Testing for 0 first
    // avoids a division by zero.
    const bool corrupt =
        options_.corruptEvery != 0 && stats_.sentences % options_.corruptEvery == 0;
    const std::string line = (corrupt ? corruptChecksum(sentence) : sentence) + "\r\n";
    const auto whole = sendPaced(line);
    if (!whole) return false;
    if (!*whole) {
      ++stats_.dropped;
    } else if (corrupt) {
      ++stats_.corrupted;
    } else {
      ++stats_.valid;
      if (record_.is_open()) record_ << line << std::flush;
    }
    return true;
  }

  // Whether all bytes went out; nullopt when the run must end.
  std::optional<bool> sendPaced(const std::string& bytes) {
    const bool whole = send(bytes);
    if (stopped_) return std::nullopt;
    // The full length is charged even if bytes were lost, as a real line would have been busy just
    // as long.
    if (!options_.fast && !waitUntil(pacer_.afterSending(bytes.size()))) return std::nullopt;
    return whole;
  }

  // Paced, a full buffer loses bytes as a real line would; fast, it waits.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(master_, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      // Gives up on a full buffer while paced, on an error other than EAGAIN, or when
      // waitWritable() says so. What was already written stays written, so the reader may see the
      // start of a sentence without its end.
      if (!options_.fast || (written < 0 && errno != EAGAIN) || !waitWritable()) return false;
    }
    return true;
  }

  bool waitWritable() {
    pollfd fds[2] = {{master_, POLLOUT, 0}, {signals_, POLLIN, 0}};
    // Waits 100 ms at most. A timeout still leads to true, so send() tries again and the limits
    // below are looked at on each round.
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) return false;
    if (fds[1].revents & POLLIN) stopped_ = true;
    // A sentence begun is finished, unless nobody has read for a long while.
    const double now = elapsed();
    // With --seconds 5 the reader has until 6 s to make room for the sentence begun; an unplug
    // allows no such extra second.
    const bool stuck =
        (options_.seconds && now > *options_.seconds + 1.0) || reached(options_.unplugAfter, now);
    return !stopped_ && !stuck;
  }

  // False when a signal arrived first.
  bool waitUntil(SimClock::time_point when) {
    for (;;) {
      const auto left = when - SimClock::now();
      if (left <= std::chrono::nanoseconds(0)) return true;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), ns % 1'000'000'000};
      pollfd fd{signals_, POLLIN, 0};
      // The signal is not read from the descriptor, so it stays pending and later polls see it at
      // once.
      if (::ppoll(&fd, 1, &timeout, nullptr) > 0) {
        stopped_ = true;
        return false;
      }
    }
  }

  void idleUntilTheEnd() {
    while (!stopped_) {
      if (options_.unplugAfter && !unplugged_ && reached(options_.unplugAfter, elapsed())) {
        finished();
        return;
      }
      // Without --seconds this is always an hour ahead, so the loop wakes now and then but goes on
      // until a signal or the unplug.
      double until = options_.seconds.value_or(elapsed() + 3600.0);
      if (options_.unplugAfter && !unplugged_) until = std::min(until, *options_.unplugAfter);
      if (elapsed() >= until) return;
      waitUntil(start_ + std::chrono::duration_cast<SimClock::duration>(
                             std::chrono::duration<double>(until)));
    }
  }

  const SimOptions& options_;
  std::vector<Epoch> epochs_;
  int master_;
  const int signals_;
  // Must stay declared before pacer_, whose initializer reads it: members are initialized in order
  // of declaration.
  const SimClock::time_point start_;
  Pacer pacer_;
  std::mt19937 random_{4800};
  std::ofstream record_;
  Stats stats_;
  bool idle_ = false;
  bool stopped_ = false;
  bool unplugged_ = false;
};

// The slave is not held open: a reader must find the device free, as it finds
// a receiver's port. The line keeps its settings and what was sent meanwhile.
int openPseudoTerminal(std::string& slavePath) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  const char* name = ::ptsname(master);
  if (name == nullptr) return -1;
  slavePath = name;
  if (!platform::tty::makeRaw(master)) return -1;
  const int flags = ::fcntl(master, F_GETFL);
  // send() relies on this: a full buffer must show up as EAGAIN, not as a write that blocks past
  // signals and limits.
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  return master;
}

int run(const SimOptions& options) {
  const fs::path trackPath = options.track.empty() ? findSampleTrack() : fs::path(options.track);
  std::string error = "no sample found";
  const auto text =
      trackPath.empty() ? std::nullopt : platform::readFile(trackPath, kMaxTrackBytes, error);
  if (!text) {
    std::cerr << "nmea-sim: cannot read the track "
              << (trackPath.empty() ? "" : trackPath.string() + ": ") << error << "\n";
    return 1;
  }
  auto epochs = splitIntoEpochs(*text);
  if (epochs.empty()) {
    std::cerr << "nmea-sim: no sentences in " << trackPath.string() << "\n";
    return 1;
  }

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Once blocked, these signals no longer kill the process but wait for the signalfd, so a run
  // stopped by Ctrl-C can still print its statistics and return 0.
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);

  std::string slavePath;
  const int master = openPseudoTerminal(slavePath);
  if (signals < 0 || master < 0) {
    std::cerr << "nmea-sim: cannot open a pseudo-terminal\n";
    return 1;
  }
  Simulator simulator(options, std::move(epochs), master, signals);
  if (!simulator.recordOpen()) {
    std::cerr << "nmea-sim: cannot write " << options.recordFile << "\n";
    return 1;
  }
  std::printf("%s\n", slavePath.c_str());
  // Into a pipe, stdout is fully buffered; without the flush a test waiting for the path would not
  // get it until the program exits.
  std::fflush(stdout);
  simulator.run();
  if (simulator.endedOnTime()) simulator.letTheReaderCatchUp(slavePath);
  const Stats& stats = simulator.stats();
  std::fprintf(stderr,
               "nmea-sim: sentences=%llu valid=%llu corrupted=%llu dropped=%llu noise=%llu\n",
               stats.sentences, stats.valid, stats.corrupted, stats.dropped, stats.noiseBytes);
  return 0;
}

}  // namespace
}  // namespace veltrana::sim

int main(int argc, char** argv) {
  using namespace veltrana::sim;
  const auto parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::cerr << "nmea-sim: " << parsed.error << "\n" << usageText();
    return 2;
  }
  // Parsing comes first, so --help beside a bad argument still ends with status 2.
  if (parsed.options->help) {
    std::cout << usageText();
    return 0;
  }
  return run(*parsed.options);
}

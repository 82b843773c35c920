/*
 * Runs gpsd and gpspipe as child processes and judges whether gpsd is ready by connecting to it as
 * a client would. The constructor does not report failure: it leaves running_ false, so callers
 * check running() before they go on. Answering clients and relaying a receiver are separate
 * stages, and relaysSentences() waits for the second over a connection of its own. A GpsPipe takes
 * the endpoint when it is built, so gpsd has to be up by then.
 */
#include "gpsd_kit.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <thread>

#include "platform/gpsd_stream.h"

namespace veltrana::testing {

namespace {

using namespace std::chrono_literals;

// gpsd complains of a missing system bus; nobody needs to read that.
const ChildOptions kQuiet{.err = Sink::Discard};

}  // namespace

std::string gpsdProgram() { return findProgram("gpsd"); }
std::string gpspipeProgram() { return findProgram("gpspipe"); }

std::string gpsdMissing() {
  if (gpsdProgram().empty()) return "gpsd is not installed (Debian package gpsd)";
  if (gpspipeProgram().empty()) return "gpspipe is not installed (Debian package gpsd-clients)";
  return {};
}

RealGpsd::RealGpsd(const std::string& device, std::uint16_t port) {
  const std::string program = gpsdProgram();
  if (program.empty()) return;
  // A port taken between our look and gpsd's bind is tried again elsewhere.
  for (int attempt = 0; attempt < (port == 0 ? 3 : 1) && !running_; ++attempt) {
    // With port 0 a fresh free port is picked for each of up to three attempts; a port the caller
    // chose gets one attempt.
    port_ = port == 0 ? freeLoopbackPort() : port;
    std::vector<std::string> argv{program,
                                  "-N",
                                  "-n",
                                  "-S",
                                  std::to_string(port_),
                                  "-F",
                                  (folder_.path() / "control").string()};
    if (!device.empty()) argv.push_back(device);
    process_ = std::make_unique<testing::Child>(std::move(argv), kQuiet);
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    const platform::GpsdEndpoint endpoint{"127.0.0.1", port_};
    // wait(0ms) polls for the child's exit, so a gpsd that quits at once ends this attempt without
    // using up the five seconds.
    while (!running_ && std::chrono::steady_clock::now() < giveUp && !process_->wait(0ms)) {
      running_ = platform::gpsdAnswers(endpoint, 200ms, 500ms);
      if (!running_) std::this_thread::sleep_for(50ms);
    }
  }
}

RealGpsd::~RealGpsd() { stop(); }

void RealGpsd::stop() {
  // Lets the destructor run after an explicit stop() without signalling a process that is already
  // gone.
  if (!process_) return;
  process_->signal(SIGTERM);
  process_->wait(5s);  // the child is killed outright when this runs out
  process_.reset();
  running_ = false;
}

bool RealGpsd::relaysSentences(std::chrono::milliseconds within) const {
  platform::OpenFailure why;
  auto stream = platform::GpsdStream::open({"127.0.0.1", port_}, why);
  if (!stream) return false;
  const auto giveUp = std::chrono::steady_clock::now() + within;
  std::string seen;
  std::array<std::uint8_t, 256> buffer{};
  // The search covers everything received so far, so a "$G" split between two reads is still
  // found.
  while (std::chrono::steady_clock::now() < giveUp && seen.find("$G") == std::string::npos) {
    std::size_t got = 0;
    if (!stream->read(buffer, got, {})) std::this_thread::sleep_for(50ms);
    seen.append(reinterpret_cast<const char*>(buffer.data()), got);
  }
  return seen.find("$G") != std::string::npos;
}

GpsPipe::GpsPipe(const RealGpsd& gpsd, const std::string& mode)
    : process_(std::make_unique<testing::Child>(
          std::vector<std::string>{gpspipeProgram(), mode, gpsd.endpoint()}, kQuiet)) {}

std::optional<std::string> GpsPipe::nextLine(std::chrono::milliseconds within) {
  auto line = process_->readLine(within);
  // Without its carriage return a line compares equal to the simulator's recorded lines, which the
  // tests split at "\r\n".
  if (line && !line->empty() && line->back() == '\r') line->pop_back();
  return line;
}

void GpsPipe::stop() {
  process_->signal(SIGTERM);
  process_->wait(5s);
}

}  // namespace veltrana::testing

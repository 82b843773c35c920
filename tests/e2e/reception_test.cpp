/*
 * Runs the simulator and the reader as two child processes joined by a serial device, and judges
 * the reader by its status lines, exit status and log. startSim comes first, because it stores the
 * device path that startReader passes on. readerOutput then reads the reader to its end and parses
 * each line. For the log, the sentences decoded from it are compared with those the simulator
 * recorded. The stall tests run the same steps once for each way of going quiet.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "child.h"
#include "file_contents.h"
#include "temp_folder.h"

namespace veltrana {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;

// One status line of the reader. The tests expect link to be 0 before reception, 1 while sentences
// arrive and 2 once the line has stalled.
struct Status {
  int link = -1;
  int bad = -1;
  double latitude = 0.0;
  double longitude = 0.0;
};

std::optional<Status> parseStatus(const std::string& line) {
  Status s;
  // sscanf returns how many values it converted, so a line that breaks off early gives fewer than
  // four and is refused.
  if (std::sscanf(line.c_str(), "link=%d bad=%d lat=%lf lon=%lf", &s.link, &s.bad, &s.latitude,
                  &s.longitude) != 4) {
    return std::nullopt;
  }
  return s;
}

std::vector<Status> statuses(const std::vector<std::string>& lines) {
  std::vector<Status> result;
  for (const auto& line : lines) {
    const auto status = parseStatus(line);
    // An unreadable line fails the test but is skipped, so the lines after it are still parsed.
    EXPECT_TRUE(status) << "unexpected output: " << line;
    if (status) result.push_back(*status);
  }
  return result;
}

std::vector<std::string> splitRecords(const std::string& text) {
  std::vector<std::string> records;
  std::size_t start = 0;
  // Each pass resumes behind the two-byte line end. "A\r\nB\r\n" gives A and B and leaves start at
  // 6, the size of the text; anything less means an unfinished record.
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    records.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return records;
}

// The raw log is UTF-16LE behind one byte-order mark; NMEA is ASCII.
std::vector<std::string> logRecords(const fs::path& path) {
  const std::string bytes = testing::fileContents(path);
  // An empty log has no byte-order mark to check and simply holds no records.
  if (bytes.empty()) return {};
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(bytes.size() % 2, 0u);
  std::string text;
  // Decoding starts at 2, behind the mark. The low byte comes first and the high byte must be
  // zero: "$" is stored as 24 00.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    EXPECT_EQ(bytes[i + 1], '\0');
    text.push_back(bytes[i]);
  }
  return splitRecords(text);
}

class ReceptionTest : public ::testing::Test {
 protected:
  // Starts the simulator and learns its device path.
  std::unique_ptr<Child> startSim(std::vector<std::string> args) {
    args.insert(args.begin(), NMEA_SIM_PATH);
    auto sim = std::make_unique<Child>(std::move(args));
    EXPECT_TRUE(sim->started());
    // The simulator's first line is its device path. Waiting for it means the device exists before
    // a reader is started on it.
    const auto path = sim->readLine(5s);
    EXPECT_TRUE(path && path->starts_with("/dev/")) << path.value_or("(nothing)");
    devicePath = path.value_or("/nonexistent");
    return sim;
  }

  std::unique_ptr<Child> startReader(std::vector<std::string> args) {
    args.insert(args.begin(), {NMEA_READ_PATH, devicePath});
    auto reader = std::make_unique<Child>(std::move(args));
    EXPECT_TRUE(reader->started());
    return reader;
  }

  // Runs the reader to its end and returns its status lines.
  std::vector<Status> readerOutput(Child& reader, std::chrono::seconds within) {
    // Reading to the end comes first, so the reader cannot block on a full pipe while the test
    // waits for it to exit.
    auto lines = reader.readAllLines(within);
    EXPECT_EQ(reader.wait(5s), 0);
    return statuses(lines);
  }

  veltrana::testing::TempFolder scratch{"veltrana-e2e"};
  // This refers into scratch, so it has to be declared after it.
  const fs::path& dir = scratch.path();
  std::string devicePath;
};

TEST_F(ReceptionTest, PositionsArriveAndTheLogHoldsExactlyTheValidSentences) {
  const fs::path record = dir / "sent.nmea";
  const fs::path log = dir / "log.txt";
  auto sim = startSim({"--corrupt-every", "5", "--seconds", "5", "--record", record.string()});
  // The reader runs two seconds longer than the simulator, which leaves it time to take in the
  // last sentences sent.
  auto reader = startReader({"--log", log.string(), "--seconds", "7"});
  const auto seen = readerOutput(*reader, 12s);
  ASSERT_EQ(sim->wait(5s), 0);

  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().link, 0);
  const Status& last = seen.back();
  // Every fifth sentence is corrupted, and each is forgotten at the next
  // valid one: the flag comes and goes.
  const auto firstBad =
      std::find_if(seen.begin(), seen.end(), [](const Status& s) { return s.bad == 1; });
  ASSERT_NE(firstBad, seen.end());
  // The search starts at the first bad status, so a clear flag from before it does not count.
  EXPECT_NE(std::find_if(firstBad, seen.end(), [](const Status& s) { return s.bad == 0; }),
            seen.end());
  // The start of the sample drive.
  EXPECT_NEAR(last.latitude, 52.0907, 0.01);
  EXPECT_NEAR(last.longitude, 5.1217, 0.01);

  const auto sent = splitRecords(testing::fileContents(record));
  // This keeps the comparison below from passing on two empty lists.
  EXPECT_GE(sent.size(), 15u);
  // Equal lists mean the same sentences in the same order: one lost, doubled or damaged on the way
  // would show.
  EXPECT_EQ(logRecords(log), sent);
}

TEST_F(ReceptionTest, TwoReadersGivenTheSameLogWriteAFileEach) {
  const fs::path log = dir / "log.txt";
  std::vector<std::unique_ptr<Child>> sims, readers;
  std::vector<std::vector<std::string>> sent(2);
  for (int i = 0; i < 2; ++i) {
    const fs::path record = dir / ("sent" + std::to_string(i) + ".nmea");
    sims.push_back(startSim({"--seconds", "4", "--record", record.string()}));
    // Each startSim overwrites devicePath, so the reader belonging to it must be started within
    // the same pass.
    readers.push_back(startReader({"--log", log.string(), "--seconds", "6"}));
  }
  for (int i = 0; i < 2; ++i) {
    readerOutput(*readers[i], 12s);
    ASSERT_EQ(sims[i]->wait(5s), 0);
    sent[i] = splitRecords(testing::fileContents(dir / ("sent" + std::to_string(i) + ".nmea")));
    ASSERT_GE(sent[i].size(), 10u);
  }
  // Each file holds one reader's stream, whole and alone.
  const auto first = logRecords(log);
  const auto second = logRecords(dir / "log_2.txt");
  // Both readers start at nearly the same time, so either may be the one that gets log.txt.
  EXPECT_TRUE((first == sent[0] && second == sent[1]) || (first == sent[1] && second == sent[0]));
  EXPECT_FALSE(fs::exists(dir / "log_3.txt"));
}

// A receiver that goes quiet, cleanly or halfway through a sentence, is
// reported as stalled.
class StallTest : public ReceptionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StallTest, ALineThatStopsTalkingEndsStalled) {
  // The parameter is the option that names the kind of silence, which begins after 2.5 seconds.
  // The simulator outlives the reader by about two seconds, so the stall comes from silence and
  // not from a closed line.
  auto sim = startSim({GetParam(), "2.5", "--seconds", "14"});
  auto reader = startReader({"--seconds", "12"});
  const auto seen = readerOutput(*reader, 15s);
  sim->signal(SIGTERM);
  ASSERT_GE(seen.size(), 20u);
  bool linked = false;
  for (const auto& status : seen) linked = linked || status.link == 1;
  // There must have been reception first, or the final status would not show a change from linked
  // to stalled.
  EXPECT_TRUE(linked);
  EXPECT_EQ(seen.back().link, 2);
}

INSTANTIATE_TEST_SUITE_P(Silence, StallTest,
                         ::testing::Values("--silent-after", "--stop-mid-sentence-after"));

TEST_F(ReceptionTest, UnpluggingNeitherHangsNorEndsTheReaderEarly) {
  auto sim = startSim({"--unplug-after", "2.5"});
  const fs::path errors = dir / "errors.txt";
  // Standard error goes to a file here, so that the message can be compared while the status lines
  // are read from the pipe.
  auto reader = std::make_unique<Child>(
      std::vector<std::string>{NMEA_READ_PATH, devicePath, "--seconds", "6"},
      testing::ChildOptions{.err = testing::Sink::File, .errFile = errors});
  const auto start = std::chrono::steady_clock::now();
  const auto seen = readerOutput(*reader, 12s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(sim->wait(5s), 0);
  // The clock starts just after the reader does, so a run of 6 seconds can measure slightly
  // shorter; half a second is allowed for that.
  EXPECT_GE(took, 5500ms);
  EXPECT_LT(took, 10s);
  ASSERT_GE(seen.size(), 15u);
  EXPECT_EQ(seen.back().link, 2);
  // The last known position must still be reported after the device is gone.
  EXPECT_NEAR(seen.back().latitude, 52.0907, 0.01);
  // The user learns once why the link stalled, and which device it was.
  const std::string told = testing::fileContents(errors);
  // The whole file is compared, so a repeated message or any other output would fail too.
  EXPECT_EQ(told, "veltrana: COM1: (" + devicePath + ") cannot be read: the device hung up\n");
}

TEST_F(ReceptionTest, AtTheWrongRateOnlyNoiseArrives) {
  const fs::path log = dir / "log.txt";
  auto sim = startSim({"--baud", "4800", "--seconds", "6"});
  // At twice the sender's rate the bytes are garbled. They must count neither as a link nor as bad
  // sentences, and must not reach the log.
  auto reader = startReader({"--baud", "9600", "--log", log.string(), "--seconds", "4"});
  const auto seen = readerOutput(*reader, 10s);
  sim->signal(SIGTERM);
  ASSERT_FALSE(seen.empty());
  for (const auto& status : seen) {
    EXPECT_EQ(status.link, 0);
    EXPECT_EQ(status.bad, 0);
  }
  EXPECT_TRUE(logRecords(log).empty());
}

TEST_F(ReceptionTest, BothToolsEndCleanlyOnASignal) {
  const int signals[] = {SIGINT, SIGTERM};
  for (int number : signals) {
    SCOPED_TRACE(number);
    auto sim = startSim({});
    auto reader = startReader({});
    // A signal sent before this first line might arrive while the reader is still starting up.
    ASSERT_TRUE(reader->readLine(5s));  // running
    reader->signal(number);
    EXPECT_EQ(reader->wait(3s), 0);
    // The simulator is stopped second, so the reader's exit is due to its own signal and not to a
    // lost device.
    sim->signal(number);
    EXPECT_EQ(sim->wait(3s), 0);
  }
}

TEST_F(ReceptionTest, ADeviceThatCannotBeOpenedIsAClearFailure) {
  auto sim = startSim({"--seconds", "5"});
  auto holder = startReader({});
  ASSERT_TRUE(holder->readLine(5s));  // holds the port exclusively now
  const std::string busyPath = devicePath;
  // A port already held, a path that does not exist, and a file that opens but is no serial line.
  const std::string cases[] = {busyPath, (dir / "absent").string(), "/dev/null"};
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    // startReader takes its device from devicePath, so each case is put there.
    devicePath = path;
    auto reader = startReader({"--seconds", "2"});
    EXPECT_TRUE(reader->readAllLines(3s).empty());
    EXPECT_EQ(reader->wait(3s), 1);
  }
  // The holder is stopped only after the loop, since the first case needs the port to be taken.
  holder->signal(SIGTERM);
  EXPECT_EQ(holder->wait(3s), 0);
}

}  // namespace
}  // namespace veltrana

// The whole viewer on the headless front against the simulated receiver on
// a pseudo-terminal: real ports, real time, real log files.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "app/headless_line.h"
#include "app/search_connect.h"
#include "app_test_support.h"
#include "fake_sysfs.h"
#include "platform/child_process.h"
#include "platform/diagnostics.h"
#include "platform/front.h"
#include "platform/linux/linux_platform.h"
#include "platform/text.h"
#include "ports/connection.h"
#include "receiver/checksum.h"

namespace veltrana::testing {
namespace {

using namespace std::chrono_literals;

constexpr platform::Colour kGreen{0, 255, 0};
constexpr platform::Colour kRed{255, 0, 0};
constexpr std::u16string_view kPort = u"COM7:";

// The simulated receiver as a child process, with the path of the terminal to connect to. It names
// that path on its first line of output.
struct Simulator {
  std::unique_ptr<platform::ChildProcess> process;
  std::string path;

  static Simulator start(std::vector<std::string> arguments = {"--baud", "4800"}) {
    Simulator sim;
    std::string error;
    sim.process = platform::startChildProcess(VELTRANA_NMEA_SIM, arguments, error);
    // A simulator that did not start, or said nothing within 5 s, leaves the path empty. The tests
    // check that before they tap, since the start error itself is not passed on.
    if (sim.process) sim.path = sim.process->firstLine(5s).value_or("");
    return sim;
  }
};

// A report with the pixel counts taken at the same repaint. The screen keeps changing, so counting
// later, on the test's thread, could describe another page.
struct Seen {
  RefreshReport report;
  int greenInLatitude = 0;
  int redInLatitude = 0;
};

// Starts a simulator and a viewer whose dialog runs on a thread of its own. A test taps through
// posted work, and each repaint lands in seen, where the test's thread waits for the state it
// wants. The mutex guards seen, and changed wakes the waiting thread.
class ViewerEndToEndTest : public ::testing::Test {
 protected:
  // What the simulated receiver is started with.
  virtual std::vector<std::string> simulatorArguments() { return {"--baud", "4800"}; }

  void SetUp() override {
    sim = Simulator::start(simulatorArguments());
    platform::PlatformOptions options;
    // The machine's own serial ports stay out of the test; COM7: is the one device the search can
    // find.
    options.scanHost = false;
    options.extraDevices.emplace_back(std::u16string(kPort), sim.path);
    startViewer(options, connectReceiver);
  }

  void startViewer(const platform::PlatformOptions& options,
                   ViewerDialog::ConnectProcedure connect) {
    // The temporary folder stands in for the program's folder, so the page pictures have to be
    // copied there before the dialog is made.
    system.setExecutablePath(folder.path() / "veltrana");
    for (const char* page : {"MainPage.bmp", "Details.bmp", "Info.bmp"}) {
      std::filesystem::copy_file(std::filesystem::path(VELTRANA_PAGES_DIR) / page,
                                 folder.path() / page);
    }
    host = std::make_unique<platform::LinuxPlatform>(options);
    services = host->services(&framework.waitCursor());
    services.system = &system;  // the folder beside "the program" is ours
    dialog = std::make_unique<ViewerDialog>(framework, services, std::move(connect));
    // Set before the thread starts, so that no repaint can come before the observer or while it is
    // being set.
    dialog->setRefreshObserver([this](const RefreshReport& report) { record(report); });
    ui = std::thread([this] { framework.runModal(*dialog); });
  }

  void TearDown() override {
    // The order matters: the modal loop is told to end, its thread is joined, and then the dialog
    // it was using is destroyed.
    framework.endModal(platform::kDialogCancel);
    ui.join();
    dialog.reset();
  }

  void record(const RefreshReport& report) {
    // The pixels are counted before the lock is taken, which keeps the time short in which a
    // waiting test is held up.
    Seen seen{report, countPixels(framework.window().screen(), kLatitudeRect, kGreen),
              countPixels(framework.window().screen(), kLatitudeRect, kRed)};
    std::lock_guard lock(mutex);
    // The local seen hides the member of the same name, hence the explicit this.
    this->seen.push_back(seen);
    changed.notify_all();
  }

  void tapConnect() {
    {
      std::lock_guard lock(mutex);
      // Forgets the repaints from before the tap, so that an old status cannot satisfy the next
      // wait. The lock is released before the tap is posted.
      seen.clear();
    }
    // Posted and not called directly, because the dialog belongs to the user-interface thread.
    framework.post([this] { dialog->onStylusDown(0, 120, 217); });
  }

  // A refresh since the last tap whose shown status is wanted.
  std::optional<Seen> waitForStatus(std::int32_t status, std::chrono::seconds limit) {
    return waitFor([status](const Seen& s) { return s.report.display.shownStatus == status; },
                   limit);
  }

  // Looks through the repaints recorded so far, then again after each new one, until one fits or
  // the limit is over, which gives nullopt. What happened before the call counts as well; clear
  // seen first to accept only later repaints. If several fit, the last one is returned.
  template <typename Wanted>
  std::optional<Seen> waitFor(Wanted wanted, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    std::optional<Seen> found;
    changed.wait_for(lock, limit, [&] {
      for (const Seen& s : seen) {
        if (wanted(s)) found = s;
      }
      return found.has_value();
    });
    return found;
  }

  // Reads the log as UTF-16 with the low byte first: the bytes 0x24 0x00 become the dollar sign.
  // The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the other
  // half. An odd byte at the end is dropped, so a unit that is only half written does no harm.
  std::string loggedText() {
    std::ifstream in(dialog->logFilePath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return platform::utf16ToUtf8(text);
  }

  // Members are destroyed from the bottom up, so the folder outlives the simulator and the host,
  // and the framework outlives the dialog that was made with it.
  TempFolder folder;
  platform::FakeSystem system;
  Simulator sim;
  platform::HeadlessFramework framework{platform::FrontOptions{.headless = true}};
  std::unique_ptr<platform::LinuxPlatform> host;
  platform::Services services;
  std::unique_ptr<ViewerDialog> dialog;
  std::thread ui;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> seen;
};

TEST_F(ViewerEndToEndTest, TapShowsLivePositionThenUnplugStallsAndASecondTapReconnects) {
  ASSERT_FALSE(sim.path.empty()) << "nmea-sim did not start";

  tapConnect();
  // The search runs in real time at 4800 baud, hence the long limit; the wait ends as soon as a
  // repaint fits.
  const auto live = waitForStatus(kShownReceiving, 40s);
  ASSERT_TRUE(live) << "no live position";
  EXPECT_EQ(live->report.display.showing, Showing::Values);
  EXPECT_EQ(live->report.display.portText, kPort);
  EXPECT_EQ(live->report.display.baudText, u"4800");
  EXPECT_GT(live->greenInLatitude, 50);
  EXPECT_NE(loggedText().find("$GPGGA,"), std::string::npos);

  sim.process->stop();  // the receiver is unplugged
  const auto stalled = waitForStatus(kShownStalled, 20s);
  ASSERT_TRUE(stalled) << "no stall after unplugging";
  EXPECT_GT(stalled->redInLatitude, 50);
  EXPECT_EQ(stalled->greenInLatitude, 0);

  Simulator again = Simulator::start();
  ASSERT_FALSE(again.path.empty());
  // The new simulator has a terminal of its own, so COM7: is pointed at the new path before the
  // tap starts another search.
  host->devices().add(std::u16string(kPort), again.path);
  tapConnect();  // accepted: the link is stalled
  // The search takes seconds; meanwhile the page says so.
  const auto searching = waitFor(
      [](const Seen& s) {
        return s.report.display.showing == Showing::NotConnected &&
               s.report.display.portText == u"COM30:";
      },
      5s);
  ASSERT_TRUE(searching) << "the page kept the old values during the search";
  EXPECT_GT(searching->redInLatitude, 50);
  // The tap cleared the earlier repaints, so this green must come from the new receiver.
  const auto back = waitForStatus(kShownReceiving, 40s);
  ASSERT_TRUE(back) << "no reconnection";
  EXPECT_GT(back->greenInLatitude, 50);
  EXPECT_EQ(back->report.display.showing, Showing::Values);
}

// Adds the checksum and the CR LF that end an NMEA sentence.
std::string nmeaLine(std::string_view body) { return withChecksum(body) + "\r\n"; }

// A receiver that loses its fix for a while and keeps sending the last
// position, dead reckoned further north, marked void; the track loops.
class NoFixEndToEndTest : public ViewerEndToEndTest {
 protected:
  std::vector<std::string> simulatorArguments() override {
    std::string track;
    // Seconds 10 to 13 have a fix at 5205.4426, which is 52 + 5.4426 / 60 = 52.0907 degrees.
    // Seconds 14 to 19 are void at 53 degrees, so a void position that got through would change
    // the first digits from 52.09 to 53.00. GGA and RMC agree on the state in each second.
    for (int second = 10; second < 20; ++second) {
      const bool fix = second < 14;
      const std::string time = "0930" + std::to_string(second) + ".00";
      const std::string latitude = fix ? "5205.4426" : "5300.0000";
      track += nmeaLine("GPGGA," + time + "," + latitude + ",N,00507.3008,E," + (fix ? "1" : "0") +
                        ",08,0.9,4.0,M,47.2,M,,");
      track += nmeaLine("GPRMC," + time + "," + (fix ? "A" : "V") + "," + latitude +
                        ",N,00507.3008,E,0.0,68.0,140526,2.1,E,A");
    }
    const auto file = folder.path() / "no-fix.nmea";
    // The unnamed stream is closed at the end of this statement, so the track is complete before
    // the simulator reads it.
    std::ofstream(file, std::ios::binary) << track;
    return {file.string(), "--baud", "4800", "--rate", "3"};
  }
};

TEST_F(NoFixEndToEndTest, VoidFixesTurnTheValuesRedWithoutMovingThemUntilTheFixReturns) {
  ASSERT_FALSE(sim.path.empty()) << "nmea-sim did not start";
  tapConnect();
  const auto live = waitForStatus(kShownReceiving, 40s);
  ASSERT_TRUE(live) << "no live position";
  EXPECT_EQ(live->report.display.latitudeText.substr(0, 5), u"52.09");

  {
    std::lock_guard lock(mutex);
    // The time before the first fix may have shown kShownNoPosition as well; without clearing,
    // that would pass for the loss of the fix.
    seen.clear();
  }
  const auto lost = waitForStatus(kShownNoPosition, 20s);
  ASSERT_TRUE(lost) << "a void fix was shown as live";
  EXPECT_EQ(lost->report.display.latitudeText.substr(0, 5), u"52.09") << "the void fix moved";
  EXPECT_EQ(lost->report.display.showing, Showing::Values);
  EXPECT_EQ(lost->report.display.noteText, u"no fix");
  EXPECT_GT(lost->redInLatitude, 50);
  EXPECT_EQ(lost->greenInLatitude, 0);

  {
    std::lock_guard lock(mutex);
    // Cleared again so that the green waited for comes after the loss and not from the start of
    // the test.
    seen.clear();
  }
  const auto back = waitForStatus(kShownReceiving, 20s);
  ASSERT_TRUE(back) << "green did not return with the fix";
  EXPECT_GT(back->greenInLatitude, 50);
  // Held while the list is read, since the viewer is still adding to it. It is released when the
  // test body ends, before TearDown waits for the viewer's thread.
  std::lock_guard lock(mutex);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.report.display.latitudeText.substr(0, 5), u"52.09") << "a void fix moved";
  }
}

// A receiver that has no fix and says so with empty fields: the page and
// the headless line invent no position.
class EmptyFixEndToEndTest : public ViewerEndToEndTest {
 protected:
  // Quality 0 and status V with the position fields left empty, so there is no number that could
  // be shown.
  std::vector<std::string> simulatorArguments() override {
    std::string track;
    for (int second = 10; second < 13; ++second) {
      const std::string time = "0930" + std::to_string(second) + ".00";
      track += nmeaLine("GPGGA," + time + ",,,,,0,00,99.99,,M,,M,,");
      track += nmeaLine("GPRMC," + time + ",V,,,,,,,140526,,,N");
    }
    const auto file = folder.path() / "empty-fix.nmea";
    std::ofstream(file, std::ios::binary) << track;
    return {file.string(), "--baud", "4800", "--rate", "3"};
  }
};

TEST_F(EmptyFixEndToEndTest, NoFixIsSaidInRedAndTheHeadlessLineHasDashes) {
  ASSERT_FALSE(sim.path.empty()) << "nmea-sim did not start";
  tapConnect();
  // Waits for the link and not for the shown status: kShownNoPosition already holds before the
  // first sentence, so it would not show that one had arrived.
  const auto receiving =
      waitFor([](const Seen& s) { return s.report.linkStatus == kLinkReceiving; }, 40s);
  ASSERT_TRUE(receiving) << "no sentence arrived";
  const DisplayState& shown = receiving->report.display;
  EXPECT_EQ(shown.latitudeText, u"no fix");
  EXPECT_EQ(shown.longitudeText, u"no fix");
  EXPECT_EQ(shown.shownStatus, kShownNoPosition);
  EXPECT_EQ(shown.showing, Showing::Values);
  // A lower bound than for numbers, because "no fix" is a shorter text than a latitude with six
  // decimals.
  EXPECT_GT(receiving->redInLatitude, 30);
  EXPECT_EQ(receiving->greenInLatitude, 0);
  const std::string line = headlessLine(receiving->report);
  // The spaces around the fields make sure that a dash is the whole value and not the start of a
  // negative number.
  EXPECT_NE(line.find(" lat=- lon=- "), std::string::npos) << line;
  EXPECT_NE(line.find(" colour=red text=position"), std::string::npos) << line;
}

// One sentence in three fails its checksum: the page says "GPS not
// connected" in red, steadily, and Connect stays on offer.
class SickLinkEndToEndTest : public ViewerEndToEndTest {
 protected:
  std::vector<std::string> simulatorArguments() override {
    // One in three is 33 percent, above the quarter at which a link still counts as healthy.
    return {"--baud", "4800", "--corrupt-every", "3"};
  }
};

TEST_F(SickLinkEndToEndTest, OneSentenceInThreeCorruptShowsASteadyRedAlarm) {
  ASSERT_FALSE(sim.path.empty()) << "nmea-sim did not start";
  tapConnect();
  // The link has to be receiving too, because the page also shows NotConnected while a search is
  // running.
  const auto sick = [](const Seen& s) {
    return s.report.linkStatus == kLinkReceiving &&
           s.report.display.showing == Showing::NotConnected;
  };
  const auto alarm = waitFor(sick, 40s);
  ASSERT_TRUE(alarm) << "no alarm";
  EXPECT_EQ(alarm->report.display.noteText, kChecksumAlarmNote);
  EXPECT_GT(alarm->redInLatitude, 50);
  EXPECT_EQ(alarm->greenInLatitude, 0);

  {
    std::lock_guard lock(mutex);
    seen.clear();
  }
  // Longer than the two seconds of sentences the alarm looks at plus its one second of hold, so an
  // alarm that was not renewed would go out within this time.
  std::this_thread::sleep_for(4s);
  std::lock_guard lock(mutex);
  // Without enough repaints the loop below would pass on an empty list.
  EXPECT_GE(seen.size(), 5u);
  for (const Seen& s : seen) {
    EXPECT_TRUE(sick(s)) << "the alarm flickered off";
    EXPECT_EQ(s.greenInLatitude, 0);
  }
}

// The host's devices are read again at each connect: a receiver plugged in
// after a search found nothing is found by the next tap, under its own name.
class HotPlugEndToEndTest : public ViewerEndToEndTest {
 protected:
  // Replaces the setup of the base class: no extra device is added, and ports are looked for in a
  // made-up sysfs and dev folder, both without a receiver at first.
  void SetUp() override {
    sim = Simulator::start(simulatorArguments());
    std::filesystem::create_directory(folder.path() / "dev");
    std::filesystem::create_directory(folder.path() / "lock");
    platform::PlatformOptions options;
    options.sysRoot = sysfs.root();
    options.devRoot = folder.path() / "dev";
    options.lockDir = folder.path() / "lock";
    SearchOptions search;
    // Reads the host's ports again before a search; otherwise the second tap would still work with
    // the empty list from the start.
    search.beforeSearch = [this] { host->refreshHostPorts(); };
    search.onNothingFound = [this](const std::string& reason) {
      // The same mutex and condition serve the reasons and the repaints, so waitForReason is woken
      // by both and checks its own list.
      std::lock_guard lock(mutex);
      reasons.push_back(reason);
      changed.notify_all();
    };
    startViewer(options, searchingConnect(std::move(search)));
  }

  bool waitForReason(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return !reasons.empty(); });
  }

  FakeSysfs sysfs;
  platform::ScopedDiagnosticSink quiet{[](std::string_view) {}};
  std::vector<std::string> reasons;
};

TEST_F(HotPlugEndToEndTest, AReceiverPluggedInBetweenTwoConnectsIsFound) {
  ASSERT_FALSE(sim.path.empty()) << "nmea-sim did not start";

  tapConnect();
  // The first search has to be over before the receiver appears, or it might find it itself and
  // the second tap would prove nothing.
  ASSERT_TRUE(waitForReason(20s)) << "the first search did not end";
  EXPECT_EQ(reasons.front(), "no GPS receiver found: no serial port to try");
  const auto told = waitFor(
      [](const Seen& s) {
        return s.report.display.noteText == u"no GPS receiver found: no serial port to try";
      },
      5s);
  EXPECT_TRUE(told) << "the page did not say why";

  // The port needs both parts: the sysfs entry that describes the adapter, and a node of the same
  // name in the dev folder, here a link to the simulator's terminal.
  sysfs.usbSerial("ttyUSB0", "pl2303", "1-1", "067b", "2303", "Prolific|USB-Serial Controller");
  std::filesystem::create_symlink(sim.path, folder.path() / "dev/ttyUSB0");
  tapConnect();
  const auto live = waitForStatus(kShownReceiving, 40s);
  ASSERT_TRUE(live) << "the receiver plugged in was not found";
  // The name comes from the scan of the host and not from kPort, which is not registered in this
  // test.
  EXPECT_EQ(live->report.display.portText, u"COM100:");
  EXPECT_EQ(live->report.display.baudText, u"4800");
}

}  // namespace
}  // namespace veltrana::testing

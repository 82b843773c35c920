// Opening a tty beside other programs: real pseudo-terminals, real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child.h"
#include "file_contents.h"
#include "platform/linux/serial_linux.h"
#include "pty_kit.h"
#include "temp_folder.h"

namespace veltrana::platform {
namespace {

namespace fs = std::filesystem;
using veltrana::testing::fileContents;

constexpr std::u16string_view kPortName = u"COM7:";

using testing::HolderProcess;

// Gives each test its own pseudo-terminal under the name COM7: and its own empty lock folder, so a
// claim is judged by what it leaves on the line and in that folder.
class DeviceClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    devices.add(std::u16string(kPortName), pty.path());
  }
  // Only the last part of the tty's path goes into the name: /dev/pts/5 gives LCK..5.
  fs::path lockFile() const {
    return lockDir.path() / ("LCK.." + fs::path(pty.path()).filename().string());
  }

  testing::Pty pty;
  DeviceTable devices;
  testing::TempFolder lockDir{"veltrana-lock"};
  // Built from devices and lockDir, so it has to stay declared after both. Being last, it is also
  // destroyed first, while the folder and the terminal still exist.
  LinuxSerialPorts serial{devices, lockDir.path()};
};

TEST_F(DeviceClaimTest, APortAnotherProcessHasOpenIsRefusedAndLeftAsItWas) {
  // Read through the master side, so that looking at the line does not mean opening the tty under
  // test.
  const auto rateBefore = tty::lineRate(pty.master());
  HolderProcess holder(pty.path());
  ASSERT_TRUE(holder.opened());

  // Sharing is between our own handles: even a shared open has to be refused while another process
  // holds the tty.
  for (std::uint32_t share : {kShareExclusive, kShareRead}) {
    EXPECT_EQ(serial.open(kPortName, share, 0), kInvalidPort);
    const OpenFailure why = serial.lastOpenFailure();
    EXPECT_EQ(why.error, OpenError::InUse);
    EXPECT_EQ(why.holderPid, holder.pid());
    EXPECT_FALSE(why.holderProgram.empty());
  }
  // checkOpen finds the same holder without an open being attempted through it.
  EXPECT_EQ(serial.checkOpen(kPortName).holderPid, holder.pid());
  EXPECT_EQ(tty::lineRate(pty.master()), rateBefore);
  // A refused open must not leave a lock behind, or other programs would be kept away from a port
  // we do not hold.
  EXPECT_FALSE(fs::exists(lockFile()));

  // With the holder gone the same call succeeds, and success also resets the last failure to None.
  holder.end();
  const PortHandle port = serial.open(kPortName, kShareExclusive, 0);
  EXPECT_NE(port, kInvalidPort);
  EXPECT_EQ(serial.lastOpenFailure().error, OpenError::None);
  serial.close(port);
}

TEST_F(DeviceClaimTest, LockFilesOfLiveProcessesKeepUsOutAndStaleOnesAreTakenOver) {
  HolderProcess live("/dev/null");  // any live process that is not us
  ASSERT_TRUE(live.opened());
  // content is what the lock file holds before the open, and opens tells whether the port may then
  // be taken in spite of it.
  struct Case {
    const char* label;
    std::string content;
    bool opens;
  } cases[] = {
      {"a live process", std::to_string(live.pid()) + "\n", false},
      {"a live process, HDB layout", "     " + std::to_string(live.pid()) + "\n", false},
      {"a dead process", std::to_string(HolderProcess::deadPid()) + "\n", true},
      {"no number", "garbage\n", true},
      {"ourselves, left from an earlier run", std::to_string(::getpid()) + "\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Opening the stream truncates the file, so each case starts from its own content alone, also
    // after a refused case that left its lock in place.
    std::ofstream(lockFile()) << c.content;
    const PortHandle port = serial.open(kPortName, kShareExclusive, 0);
    EXPECT_EQ(port != kInvalidPort, c.opens);
    if (port == kInvalidPort) {
      const OpenFailure why = serial.lastOpenFailure();
      EXPECT_EQ(why.error, OpenError::Locked);
      // Both refused cases name the live process, so one expected PID serves them. The padded one
      // shows that leading blanks do not hide the number.
      EXPECT_EQ(why.holderPid, live.pid());
      EXPECT_EQ(why.lockFile, lockFile().string());
      EXPECT_EQ(fileContents(lockFile()), c.content) << "someone else's lock is never touched";
      continue;
    }
    // The PID is right-aligned in ten columns with a newline: 812 becomes seven blanks, 812 and
    // the line end. That is 11 characters plus the terminating zero, which fits in 16.
    char ours[16];
    std::snprintf(ours, sizeof ours, "%10d\n", static_cast<int>(::getpid()));
    EXPECT_EQ(fileContents(lockFile()), ours);
    serial.close(port);
    // Our own lock goes away with the close, including one that replaced a stale file.
    EXPECT_FALSE(fs::exists(lockFile()));
  }
}

TEST_F(DeviceClaimTest, OurLockLastsWhileAnyOfOurHandlesHoldsThePort) {
  // Both opens ask for kShareRead, which lets two handles of this process hold the port together.
  const PortHandle first = serial.open(kPortName, kShareRead, 0);
  const PortHandle second = serial.open(kPortName, kShareRead, 0);
  ASSERT_NE(first, kInvalidPort);
  ASSERT_NE(second, kInvalidPort);
  EXPECT_TRUE(fs::exists(lockFile()));
  // The lock belongs to the port and not to one handle: removing it here would invite other
  // programs in while second is still reading.
  serial.close(first);
  EXPECT_TRUE(fs::exists(lockFile()));
  serial.close(second);
  EXPECT_FALSE(fs::exists(lockFile()));
}

TEST_F(DeviceClaimTest, AnUnwritableLockFolderOnlyMeansNoLockFile) {
  // The folder does not exist, so no lock file can be created in it. The open has to go on without
  // one instead of failing.
  LinuxSerialPorts noLocks{devices, lockDir.path() / "missing"};
  const PortHandle port = noLocks.open(kPortName, kShareExclusive, 0);
  EXPECT_NE(port, kInvalidPort);
  noLocks.close(port);
}

// Root opens past TIOCEXCL; the mode is asked for instead.
TEST_F(DeviceClaimTest, ExclusiveModeKeepsUsOutEvenAsRoot) {
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
  const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
  EXPECT_EQ(serial.open(kPortName, kShareRead, 0), kInvalidPort);
  // The descriptor belongs to this very process, so the reason given has to be the exclusive mode
  // and not a foreign holder.
  EXPECT_EQ(serial.lastOpenFailure().error, OpenError::Exclusive);
  EXPECT_EQ(serial.checkOpen(kPortName).error, OpenError::Exclusive);
  ::ioctl(other, TIOCNXCL);
  ::close(other);
  // Mode cleared and descriptor closed, the same open works, so the refusal came from that mode
  // and left nothing behind.
  const PortHandle port = serial.open(kPortName, kShareRead, 0);
  EXPECT_NE(port, kInvalidPort);
  serial.close(port);
}

TEST_F(DeviceClaimTest, ClosingGivesTheLineItsOriginalSettingsBack) {
  termios before{};
  // On Linux, tcgetattr on the master reports the settings of the slave side, which makes the line
  // visible before the open and after the close.
  ASSERT_EQ(::tcgetattr(pty.master(), &before), 0);
  const auto rateBefore = tty::lineRate(pty.master());
  const PortHandle port = serial.open(kPortName, kShareExclusive, 0);
  ASSERT_NE(port, kInvalidPort);
  // 14400 has no B constant in Linux termios, so this also covers rates that must be set as a
  // plain number.
  ASSERT_TRUE(serial.setLineSettings(port, eightNoneOne(14400)));
  EXPECT_EQ(tty::lineRate(pty.master()), 14400u);
  serial.close(port);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.master(), &after), 0);
  EXPECT_EQ(tty::lineRate(pty.master()), rateBefore);
  // The rate alone would not show a restored line: the local, input and output flags are compared
  // as well.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(OpenFailureTest, NamesAndPathsThatCannotOpenSayWhy) {
  testing::TempFolder folder;
  std::ofstream(folder.path() / "plain") << "not a tty";
  DeviceTable devices;
  devices.add(u"COM8:", "/dev/veltrana-no-such-device");
  devices.add(u"FILE1:", (folder.path() / "plain").string());
  LinuxSerialPorts serial{devices};
  struct Case {
    std::u16string_view name;
    OpenError error;
  } cases[] = {
      {u"COM9:", OpenError::UnknownName},
      {u"COM8:", OpenError::Missing},
      {u"FILE1:", OpenError::NotATerminal},
  };
  // open and checkOpen must give the same reason for a name, whichever of the two a caller uses.
  for (const auto& c : cases) {
    EXPECT_EQ(serial.open(c.name, kShareExclusive, 0), kInvalidPort);
    EXPECT_EQ(serial.lastOpenFailure().error, c.error);
    EXPECT_EQ(serial.checkOpen(c.name).error, c.error);
  }
}

TEST(OpenFailureTest, TheTextNamesTheHolderAndTheWayIn) {
  OpenFailure denied = OpenFailure::of(OpenError::PermissionDenied, "/dev/ttyUSB0", EACCES);
  // Filled in by hand, so the expected text does not depend on the groups of the machine running
  // the test.
  denied.group = "dialout";
  EXPECT_EQ(describeOpenFailure(denied),
            "permission denied on /dev/ttyUSB0 (it belongs to group dialout; join it with: "
            "sudo usermod -aG dialout $USER, then log in again)");
  OpenFailure used = OpenFailure::of(OpenError::InUse, "/dev/ttyUSB0");
  used.holderPid = 812;
  used.holderProgram = "gpsd";
  EXPECT_EQ(describeOpenFailure(used), "in use by PID 812 (gpsd)");
  EXPECT_EQ(describeOpenFailure(OpenFailure::of(OpenError::Missing, "/dev/ttyUSB3")),
            "/dev/ttyUSB3 is missing (unplugged?)");
}

}  // namespace
}  // namespace veltrana::platform

// The veltrana program among other programs and users: ports held by others,
// lock files, permissions, and what a failed headless connect says.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child.h"
#include "file_contents.h"
#include "platform/linux/serial_linux.h"
#include "pty_kit.h"
#include "real_component.h"
#include "temp_folder.h"

namespace veltrana {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::HolderProcess;
using testing::Pty;

// What one finished run left behind. status is empty when the program had not ended within the
// time finish gave it.
struct Outcome {
  std::optional<int> status;
  std::vector<std::string> lines;

  // A match anywhere within a single line is enough; text that spans two lines is not found.
  bool says(std::string_view part) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const auto& line) { return line.find(part) != std::string::npos; });
  }
  std::string all() const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }
};

// The PID is right-aligned in ten columns with a newline after it: 1234 gives six spaces, the four
// digits and the newline, eleven bytes in all.
std::string lockFileText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// Gives each test its own system and lock folders inside one temporary folder. command puts both
// on the command line, so the ports and locks of the host stay out of the results.
class NeighbourTest : public ::testing::Test {
 protected:
  NeighbourTest() {
    fs::create_directory(sysRoot());  // no host devices: only what a test names
    fs::create_directory(lockDir());
  }
  fs::path sysRoot() const { return folder.path() / "sys"; }
  fs::path lockDir() const { return folder.path() / "lock"; }
  // Only the last part of the device path counts: /dev/pts/3 gives LCK..3 in the lock folder.
  fs::path lockFileOf(const std::string& device) const {
    return lockDir() / ("LCK.." + fs::path(device).filename().string());
  }

  // The folder options come first and the test's own arguments follow. program can be replaced
  // because the permission test runs a copy of the binary.
  std::vector<std::string> command(std::vector<std::string> args,
                                   const std::string& program = VELTRANA_PATH) const {
    std::vector<std::string> line{program, "--sys-root", sysRoot().string(), "--lock-dir",
                                  lockDir().string()};
    line.insert(line.end(), args.begin(), args.end());
    return line;
  }
  static Outcome finish(Child& child, std::chrono::seconds within) {
    Outcome run;
    // Output is drained before the wait, since a child blocked on a full pipe would never exit.
    // The limit applies to each line, not to the whole run.
    run.lines = child.readAllLines(within);
    run.status = child.wait(5s);
    return run;
  }
  Outcome veltrana(std::vector<std::string> args) const {
    Child child(command(std::move(args)), Child::Output::WithStderr);
    return finish(child, 60s);
  }

  testing::TempFolder folder{"veltrana-neighbour"};
};

TEST_F(NeighbourTest, APortAnotherProgramHasOpenIsNeverConfiguredAndItsHolderIsNamed) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  HolderProcess holder(pty.path());
  ASSERT_TRUE(holder.opened());
  // The rate is read at the master end of the pseudo-terminal, so the test sees the line's
  // settings without opening the device itself. This first value is the one that must not change.
  const auto rate = platform::tty::lineRate(pty.master());
  const std::string device = "COM7:=" + pty.path();

  Child connect(command({"--headless", "--connect", "--device", device}),
                Child::Output::WithStderr);
  ASSERT_TRUE(connect.started());
  std::optional<int> status;
  bool rateChanged = false;
  for (auto end = std::chrono::steady_clock::now() + 60s;
       !status && std::chrono::steady_clock::now() < end;) {
    // The rate is sampled again and again while the program runs, and one difference is
    // remembered. A single look at the end would miss a change that was put back before the exit.
    rateChanged = rateChanged || platform::tty::lineRate(pty.master()) != rate;
    status = connect.wait(5ms);
  }
  Outcome run;
  // Nothing was read during the loop. What the program wrote is still in the pipe after its exit,
  // so it can be collected now.
  run.lines = connect.readAllLines(1s);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(rateChanged) << "the line was configured under its holder";
  const std::string reason =
      "veltrana: no GPS receiver found: COM7: in use by PID " + std::to_string(holder.pid());
  EXPECT_TRUE(run.says(reason)) << run.all();

  // Any device name is taken, and tried first; the listing tells how the
  // search treats it.
  Outcome listing =
      veltrana({"--list-ports", "--device", device, "--device", "GPD0:=" + pty.path()});
  // Listing is a success even though the port cannot be opened; only the connect above ends with
  // status 1.
  EXPECT_EQ(listing.status, 0);
  EXPECT_TRUE(listing.says("    opens now    no: in use by PID " + std::to_string(holder.pid())))
      << listing.all();
  EXPECT_TRUE(listing.says("GPD0:  " + pty.path())) << listing.all();
  // Both --device options point at the same pseudo-terminal. GPD0: was given second, hence "2nd of
  // 2".
  EXPECT_TRUE(
      listing.says("    eligible     yes: --device names it, tried 2nd of 2 at every "
                   "scan rate before the search, which then passes it by"))
      << listing.all();
}

TEST_F(NeighbourTest, AHeadlessConnectThatFindsNothingSaysWhyAndEndsWithStatusOne) {
  Pty silent;
  ASSERT_TRUE(silent.ok());
  // This process is here only to lend a living PID for the lock file; it holds /dev/null, so the
  // silent port itself stays free.
  HolderProcess live("/dev/null");
  ASSERT_TRUE(live.opened());
  const std::string device = "COM7:=" + silent.path();
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string lockedBy;  // a lock file for the silent port names this process
    std::string reason;
  } cases[] = {
      {"nothing to try", {}, "", "no GPS receiver found: no serial port to try"},
      {"a missing device",
       {"--device", "COM7:=/dev/veltrana-no-such-tty"},
       "",
       "COM7: /dev/veltrana-no-such-tty is missing (unplugged?)"},
      {"a silent port", {"--device", device}, "", "COM7: silent at every rate tried"},
      {"a stale lock is ignored",
       {"--device", device},
       std::to_string(HolderProcess::deadPid()),
       "COM7: silent at every rate tried"},
      {"a live lock keeps us out",
       {"--device", device},
       std::to_string(live.pid()),
       "COM7: locked by PID " + std::to_string(live.pid())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one port, so a lock file left by the case before must go first. Removing one
    // that does not exist is no error.
    fs::remove(lockFileOf(silent.path()));
    // A case with an empty lockedBy runs without a lock file. The others write the bare PID,
    // without the padding that lockFileText adds.
    if (!c.lockedBy.empty()) std::ofstream(lockFileOf(silent.path())) << c.lockedBy << "\n";
    std::vector<std::string> args{"--headless", "--connect"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome run = veltrana(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.says("veltrana: no GPS receiver found: ")) << run.all();
    EXPECT_TRUE(run.says(c.reason)) << run.all();
  }
}

TEST_F(NeighbourTest, OurLockFileLastsWhileWeReceiveAndGoesWithSigterm) {
  Child sim({NMEA_SIM_PATH, "--baud", "4800"});
  const auto path = sim.readLine(5s);
  ASSERT_TRUE(path) << "nmea-sim did not start";
  Child viewer(command({"--headless", "--connect", "--device", "COM7:=" + *path}));
  bool receiving = false;
  // The 40 seconds start afresh for each line. The loop ends at the first status line that shows
  // the port at 4800 baud, or when no line comes.
  while (auto line = viewer.readLine(40s)) {
    if (line->starts_with("port=COM7: baud=4800")) {
      receiving = true;
      break;
    }
  }
  ASSERT_TRUE(receiving) << "no reception";
  // The viewer is still running here, so the file must hold its PID now; after SIGTERM and a
  // normal exit with status 0 it must be gone.
  EXPECT_EQ(testing::fileContents(lockFileOf(*path)), lockFileText(viewer.pid()));
  viewer.signal(SIGTERM);
  EXPECT_EQ(viewer.wait(10s), 0);
  EXPECT_FALSE(fs::exists(lockFileOf(*path)));
}

// A user made for the test, removed with it.
class TestUser {
 public:
  // The test's own PID in the name keeps test processes that run at the same time from creating
  // the same user.
  TestUser() : name_("vtest" + std::to_string(::getpid())) {
    const std::string add = "useradd -M -N -s /usr/sbin/nologin " + name_ + " 2>/dev/null";
    made_ = std::system(add.c_str()) == 0;
  }
  ~TestUser() {
    // Only a user that this object created is deleted. If useradd failed because the name was
    // taken, that account is left alone.
    if (made_) std::system(("userdel " + name_ + " 2>/dev/null").c_str());
  }
  bool made() const { return made_; }
  // Runs a command line as this user, with no supplementary groups.
  std::vector<std::string> as(std::vector<std::string> line) const {
    // useradd -N makes no group named after the user, so the group ID is looked up in the new
    // user's password entry.
    const passwd* entry = ::getpwnam(name_.c_str());
    const std::string gid = entry ? std::to_string(entry->pw_gid) : "nogroup";
    // The "--" ends setpriv's own options; what follows, flags included, belongs to the program
    // being run.
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=" + name_, "--regid=" + gid,
                                     "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), line.begin(), line.end());
    return wrapped;
  }

 private:
  std::string name_;
  bool made_ = false;
};

// Gives the group's number when it has no name, and an empty string when the path cannot be
// examined.
std::string groupOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  const group* entry = ::getgrgid(info.st_gid);
  return entry ? entry->gr_name : std::to_string(info.st_gid);
}

TEST_F(NeighbourTest, PermissionDeniedNamesTheGroupToJoin) {
  if (::geteuid() != 0) {
    VELTRANA_NEEDS_REAL_COMPONENT("making an unprivileged user needs root");
  }
  TestUser user;
  ASSERT_TRUE(user.made()) << "useradd failed";
  // The build may sit where the new user cannot reach; a copy can be run by anyone.
  const fs::path program = folder.path() / "veltrana";
  fs::copy_file(VELTRANA_PATH, program);
  // Others need the execute bit on the folder to reach the copy and the lock folder inside it.
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  // The lock folder is writable by everyone so that the refusal expected below comes from the
  // device and not from the lock file.
  fs::permissions(lockDir(), fs::perms::all);
  Pty pty;
  ASSERT_TRUE(pty.ok());
  // Shaped like a USB receiver's device: root's, read and write for dialout.
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr) << "Debian's dialout group is missing";
  ASSERT_EQ(::chown(pty.path().c_str(), 0, dialout->gr_gid), 0);
  // With 0660 the new user, who is neither root nor in dialout, falls under "others" and gets no
  // access.
  ASSERT_EQ(::chmod(pty.path().c_str(), 0660), 0);
  const std::string group = groupOf(pty.path());
  const std::string device = "COM7:=" + pty.path();
  // The text stops before the closing parenthesis, which is enough because says looks for a part
  // of a line. The same words must appear in the listing and in the failed connect.
  const std::string denied = "permission denied on " + pty.path() + " (it belongs to group " +
                             group + "; join it with: sudo usermod -aG " + group + " $USER";

  Child listing(user.as(command({"--list-ports", "--device", device}, program.string())),
                Child::Output::WithStderr);
  Outcome listed = finish(listing, 30s);
  EXPECT_EQ(listed.status, 0);
  EXPECT_TRUE(listed.says("    opens now    no: " + denied)) << listed.all();

  Child connect(user.as(command({"--headless", "--connect", "--device", device}, program.string())),
                Child::Output::WithStderr);
  Outcome run = finish(connect, 60s);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.says("no GPS receiver found: COM7: " + denied)) << run.all();
}

}  // namespace
}  // namespace veltrana

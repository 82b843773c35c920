// The write-back into the user's registry file: only the bytes of the value
// written change, and every file property the user set survives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_contents.h"
#include "platform/diagnostics.h"
#include "platform/registry_file.h"
#include "platform/testing/fake_clock.h"
#include "temp_folder.h"

namespace veltrana::platform {
namespace {

namespace fs = std::filesystem;
using veltrana::testing::fileContents;

// The key as the registry calls take it, without a root. In a file the same key stands under
// HKEY_LOCAL_MACHINE, as in kGpsSection, so the two constants must change together: tests write
// the second into files and address it through the first.
constexpr char16_t kGpsKey[] = u"System\\CurrentControlSet\\GPS Intermediate Driver";
constexpr char kGpsSection[] =
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\GPS Intermediate Driver]";

// Builds the bytes of a UTF-16 file, low byte first after the FF FE mark: U+00E9 becomes E9 00.
// Units are copied without pairing surrogates, which lets a test put a lone 0xD800 into a file.
std::string utf16(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// Turns each byte into one unit, so it holds for ASCII only; bytes of a UTF-8 sequence would
// become separate wrong units.
std::u16string widen(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

void writeBytes(const fs::path& file, const std::string& bytes) {
  // The unnamed stream closes at the end of the statement, so the bytes are on file before the
  // caller goes on. Binary mode and truncation leave exactly these bytes, whatever the file held
  // before.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

class RegistrySave : public ::testing::Test {
 protected:
  // A file of that content, loaded, with the GPS driver key present in
  // memory (as the host view or a test would make it) so it can be opened.
  fs::path fileWith(const std::string& bytes, const std::string& name = "user.reg") {
    const fs::path file = folder / name;
    writeBytes(file, bytes);
    return file;
  }
  // A failed ASSERT here returns from load only, not from the test that called it. The key is
  // added after loading and in memory only, so a test decides through the file's text whether a
  // section for it exists there.
  void load(const fs::path& file) {
    ASSERT_TRUE(registry.loadFile(file));
    registry.addVolatileKey(kGpsKey);
  }
  // Passes on the result of the save. False does not mean that the number in memory is still the
  // old one; AFailedSaveLeavesTheFileAndSaysWhy checks that it changes even then.
  bool disable() { return setNumberAt(registry, kGpsKey, u"IsEnabled", 0); }

  veltrana::testing::TempFolder scratch{"veltrana-registry"};
  // Refers into scratch, so it must stay declared after it.
  const fs::path& folder = scratch.path();
  FileRegistry registry;
  std::vector<std::string> diagnostics;
  // The sink appends to diagnostics, so it is declared after the vector and is destroyed before
  // it.
  ScopedDiagnosticSink sink{[this](std::string_view line) { diagnostics.emplace_back(line); }};
};

TEST_F(RegistrySave, OnlyTheBytesOfTheValueChange) {
  // A std::string, because the table joins it to literals with +, which two character arrays do
  // not allow.
  const std::string section = kGpsSection;
  // Both texts are whole files, so a stray change anywhere shows up. A replaced number is written
  // with eight digits: dword:1 becomes dword:00000000, while the blanks, the name's spelling and
  // the line end around it stay as they were.
  struct Case {
    const char* label;
    std::string before;
    std::string after;
  } cases[] = {
      {"UTF-16, other values and broken lines stay",
       utf16(u"Windows Registry Editor Version 5.00\r\n\r\n; keep\r\n" + widen(section) +
             u"\r\n\"IsEnabled\"=dword:00000001\r\n\"Note\"=\"caf\u00E9\"\r\nbroken line\r\n"),
       utf16(u"Windows Registry Editor Version 5.00\r\n\r\n; keep\r\n" + widen(section) +
             u"\r\n\"IsEnabled\"=dword:00000000\r\n\"Note\"=\"caf\u00E9\"\r\nbroken line\r\n")},
      {"mixed line ends", "REGEDIT4\n" + section + "\r\n\"IsEnabled\"=dword:1\n\"B\"=\"x\"\r\n",
       "REGEDIT4\n" + section + "\r\n\"IsEnabled\"=dword:00000000\n\"B\"=\"x\"\r\n"},
      {"UTF-8 byte-order mark",
       "\xEF\xBB\xBFREGEDIT4\r\n" + section + "\r\n\"IsEnabled\"=dword:00000001\r\n",
       "\xEF\xBB\xBFREGEDIT4\r\n" + section + "\r\n\"IsEnabled\"=dword:00000000\r\n"},
      {"odd trailing byte of UTF-16",
       utf16(u"REGEDIT4\r\n" + widen(section) + u"\r\n\"IsEnabled\"=dword:1\r\n") + "\x41",
       utf16(u"REGEDIT4\r\n" + widen(section) + u"\r\n\"IsEnabled\"=dword:00000000\r\n") + "\x41"},
      {"final lone CR", "REGEDIT4\r\n" + section + "\r\n\"IsEnabled\"=dword:1\r",
       "REGEDIT4\r\n" + section + "\r\n\"IsEnabled\"=dword:00000000\r"},
      {"name as the user spelled it, blanks around '='",
       "REGEDIT4\n" + section + "\n  \"isenabled\" = dword:1  \n",
       "REGEDIT4\n" + section + "\n  \"isenabled\" = dword:00000000  \n"},
      {"ANSI text elsewhere",
       "REGEDIT4\n" + section + "\n\"IsEnabled\"=dword:1\n\"T\"=\"Gr\xFC\xDF\"\n",
       "REGEDIT4\n" + section + "\n\"IsEnabled\"=dword:00000000\n\"T\"=\"Gr\xFC\xDF\"\n"},
      {"a value over several lines is replaced whole",
       "REGEDIT4\r\n" + section + "\r\n\"IsEnabled\"=hex:01,\\\r\n  00,00,00\r\n\"A\"=\"kept\"\r\n",
       "REGEDIT4\r\n" + section + "\r\n\"IsEnabled\"=dword:00000000\r\n\"A\"=\"kept\"\r\n"},
      {"only the last definition counts",
       "REGEDIT4\n" + section + "\n\"IsEnabled\"=dword:0\n" + section + "\n\"IsEnabled\"=dword:1\n",
       "REGEDIT4\n" + section + "\n\"IsEnabled\"=dword:0\n" + section +
           "\n\"IsEnabled\"=dword:00000000\n"},
      {"already 0: nothing is written", "REGEDIT4\n" + section + "\n\"IsEnabled\"=dword:0\n",
       "REGEDIT4\n" + section + "\n\"IsEnabled\"=dword:0\n"},
      {"missing value: a line at the end of the key's last section, in its line end",
       "REGEDIT4\n" + section + "\r\n\"A\"=\"x\"\r\n\n[HKEY_LOCAL_MACHINE\\Z]\n",
       "REGEDIT4\n" + section +
           "\r\n\"A\"=\"x\"\r\n\"IsEnabled\"=dword:00000000\r\n\n"
           "[HKEY_LOCAL_MACHINE\\Z]\n"},
      {"deleted value: added after the deletion",
       "REGEDIT4\n" + section + "\n\"IsEnabled\"=dword:1\n\"IsEnabled\"=-\n",
       "REGEDIT4\n" + section +
           "\n\"IsEnabled\"=dword:1\n\"IsEnabled\"=-\n"
           "\"IsEnabled\"=dword:00000000\n"},
      {"missing key: a section at the end, still without a final line end",
       "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Z]",
       "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Z]\n\n" + section + "\n\"IsEnabled\"=dword:00000000"},
      {"missing key in UTF-16", utf16(u"REGEDIT4\r\n\r\n"),
       utf16(u"REGEDIT4\r\n\r\n" + widen(section) + u"\r\n\"IsEnabled\"=dword:00000000\r\n")},
      {"empty file gets a header", "",
       "Windows Registry Editor Version 5.00\r\n\r\n" + section +
           "\r\n\"IsEnabled\"=dword:00000000\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new object for each case, since the fixture's registry would carry values and keys from
    // one case into the next. The file name is the same each time and its content is overwritten.
    FileRegistry fresh;
    const fs::path file = fileWith(c.before);
    ASSERT_TRUE(fresh.loadFile(file));
    fresh.addVolatileKey(kGpsKey);
    EXPECT_TRUE(setNumberAt(fresh, kGpsKey, u"IsEnabled", 0));
    EXPECT_EQ(fileContents(file), c.after);
    // The text held in memory must match the disk too, in the file's own encoding and with its
    // byte-order mark.
    EXPECT_EQ(fresh.savedText(), c.after);
    // A second object knows only what is on disk, so the 0 it reads proves that the written line
    // parses. With the key defined twice it also proves that the changed definition is the one
    // that counts.
    FileRegistry reloaded;
    ASSERT_TRUE(reloaded.loadFile(file));
    EXPECT_EQ(reloaded.readNumber(kGpsKey, u"IsEnabled"), 0u);
  }
  // The streamed front() is evaluated only when the expectation fails, which is when the vector
  // holds a line; on success it is never called on an empty vector.
  EXPECT_TRUE(diagnostics.empty()) << diagnostics.front();
  // All cases share one file name, so a single entry must remain in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "a temporary file was left behind";
}

TEST_F(RegistrySave, ValuesOnlyInMemoryNeverReachTheFile) {
  const fs::path file = fileWith("REGEDIT4\n\n" + std::string(kGpsSection) +
                                 "\n\"Other\"=\"x\"\n\n[HKEY_LOCAL_MACHINE\\Z]\n"
                                 "\"Z\"=dword:00000005\n");
  load(file);
  // These calls stand for what the running host adds. The first two make keys that the file lacks,
  // the next adds a value to a key the file has, and the last covers a value the file itself
  // defines.
  registry.setVolatileText(u"Fresh\\Key", u"HostOnly", u"x");
  registry.setVolatileText(u"Drivers\\Active\\90", u"Name", u"COM100:");
  registry.setVolatileNumber(u"Z", u"Host", 1);
  registry.setVolatileNumber(u"Z", u"Z", 1);  // the file's value, changed for this run
  // Host exists in memory only, so writing it succeeds but leaves no line in the file. Z is
  // defined in the file, so the next write goes there and turns 5 into 6, although memory held 1
  // at that moment.
  ASSERT_TRUE(setNumberAt(registry, u"Z", u"Host", 0));
  ASSERT_TRUE(setNumberAt(registry, u"Z", u"Z", 6));
  ASSERT_TRUE(disable());
  // The key exists in memory only, but Count is new, so the first write appends a section with
  // that one value and without HostOnly. The second write must find that line again and replace 2a
  // by 2b instead of adding another.
  ASSERT_TRUE(setNumberAt(registry, u"Fresh\\Key", u"Count", 0x2A));
  ASSERT_TRUE(setNumberAt(registry, u"Fresh\\Key", u"Count", 0x2B));

  EXPECT_EQ(fileContents(file), "REGEDIT4\n\n" + std::string(kGpsSection) +
                                    "\n\"Other\"=\"x\"\n\"IsEnabled\"=dword:00000000\n\n"
                                    "[HKEY_LOCAL_MACHINE\\Z]\n\"Z\"=dword:00000006\n\n"
                                    "[HKEY_LOCAL_MACHINE\\Fresh\\Key]\n\"Count\"=dword:0000002b\n");
  // Reading the file afresh shows that the host's values were not merely missing from the compared
  // text but are unknown to a later run.
  FileRegistry reloaded;
  ASSERT_TRUE(reloaded.loadFile(file));
  EXPECT_TRUE(reloaded.warnings().empty());
  EXPECT_FALSE(reloaded.readText(u"Fresh\\Key", u"HostOnly"));
  EXPECT_FALSE(reloaded.readNumber(u"Z", u"Host"));
  EXPECT_FALSE(reloaded.keyExists(u"Drivers\\Active\\90"));
}

TEST_F(RegistrySave, LoadingAndSavingUnchangedGivesTheSameBytes) {
  const std::string section = kGpsSection;
  // Inputs where decoding and encoding again could lose something: nothing but a mark, a lone CR,
  // bytes that are not UTF-8, an odd byte after UTF-16 text and an unpaired surrogate.
  const std::string files[] = {
      fileContents(EXAMPLE_REGISTRY_PATH),
      "",
      "\xEF\xBB\xBF",
      "no header\r\n\r",
      "REGEDIT4\n" + section + "\r\n\"IsEnabled\"=dword:1\n\"T\"=\"Gr\xFC\xDF\"\r",
      utf16(u"REGEDIT4\r\n" + widen(section) + u"\n\"IsEnabled\"=dword:1") + "\x01",
      utf16(u"Windows Registry Editor Version 5.00\r\n\"A\"=\"\xD800\"\r\n"),
  };
  for (const auto& bytes : files) {
    SCOPED_TRACE(bytes.substr(0, 40));
    FileRegistry loaded;
    // Works on memory alone, without a file. The size is passed explicitly, so the zero bytes of
    // UTF-16 text do not end it early.
    loaded.loadText({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, "x.reg");
    EXPECT_EQ(loaded.savedText(), bytes);
  }
  // On disk: writing the number the file already holds leaves it alone.
  const std::string same = "REGEDIT4\r\n" + section + "\r\n\"IsEnabled\"=dword:0\r";
  const fs::path file = fileWith(same);
  load(file);
  const auto before = fs::last_write_time(file);
  ASSERT_TRUE(disable());
  // The short spelling dword:0 tells the two outcomes apart: a rewritten value would read
  // dword:00000000.
  EXPECT_EQ(fileContents(file), same);
  EXPECT_EQ(fs::last_write_time(file), before);
}

TEST_F(RegistrySave, AnEditMadeMeanwhileIsKept) {
  const std::string section = kGpsSection;
  const fs::path file = fileWith("REGEDIT4\n" + section + "\n\"IsEnabled\"=dword:1\n");
  load(file);
  const std::string edited = "REGEDIT4\n; added by hand\n" + section +
                             "\n\"IsEnabled\"=dword:00000001\n\"New\"=\"by hand\"\n";
  // Changes the file behind the loaded object's back. The save has to start from what is on disk
  // now; starting from the text read by load would drop the comment line and the value New.
  writeBytes(file, edited);
  ASSERT_TRUE(disable());
  EXPECT_EQ(fileContents(file), "REGEDIT4\n; added by hand\n" + section +
                                    "\n\"IsEnabled\"=dword:00000000\n\"New\"=\"by hand\"\n");
}

// Both objects load the file before either writes, so each holds a text without the other's key. A
// save that did not read the file again under a lock could erase the section just written by the
// other. The rounds are repeated because the order of the two threads varies.
TEST_F(RegistrySave, TwoRunsWritingAtOnceKeepBothWrites) {
  const fs::path file = fileWith("REGEDIT4\n");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    writeBytes(file, "REGEDIT4\n");
    FileRegistry first;
    FileRegistry second;
    ASSERT_TRUE(first.loadFile(file));
    ASSERT_TRUE(second.loadFile(file));
    first.addVolatileKey(u"One");
    second.addVolatileKey(u"Two");
    std::jthread other([&] { EXPECT_TRUE(setNumberAt(second, u"Two", u"N", 2)); });
    EXPECT_TRUE(setNumberAt(first, u"One", u"N", 1));
    // Without this join the reload could run before the second write is done, and the jthread
    // would join only at the end of the round.
    other.join();
    FileRegistry reloaded;
    ASSERT_TRUE(reloaded.loadFile(file));
    EXPECT_EQ(reloaded.readNumber(u"One", u"N"), 1u);
    EXPECT_EQ(reloaded.readNumber(u"Two", u"N"), 2u);
  }
}

TEST_F(RegistrySave, TheLinksTheOwnerAndTheModeStay) {
  const std::string before = "REGEDIT4\n" + std::string(kGpsSection) + "\n\"IsEnabled\"=dword:1\n";
  const std::string after =
      "REGEDIT4\n" + std::string(kGpsSection) + "\n\"IsEnabled\"=dword:00000000\n";
  // Giving a file to another user needs root, so those cases are skipped for an ordinary user and
  // the rest still run.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* label;
    bool throughSymlink;
    bool hardLinked;
    bool otherOwner;  // needs root
    fs::perms mode;
  } cases[] = {
      {"symlink to the file", true, false, false, fs::perms(0644)},
      {"hard link", false, true, false, fs::perms(0644)},
      {"another user's file", false, false, true, fs::perms(0606)},
      {"another user's file, hard linked", false, true, true, fs::perms(0660)},
      {"unusual mode", false, false, false, fs::perms(0640)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.otherOwner && !root) {
      std::cout << "skipped (not root): " << c.label << '\n';
      continue;
    }
    const fs::path target = fileWith(before, "target.reg");
    fs::permissions(target, c.mode);
    if (c.otherOwner) {
      // User and group get different numbers, so the separate checks below would notice one being
      // used for the other.
      ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
    }
    const fs::path link = folder / "link.reg";
    fs::remove(link);
    if (c.hardLinked) fs::create_hard_link(target, link);
    if (c.throughSymlink) fs::create_symlink(target, link);
    // Taken after the mode, owner and links are set up, so the comparison covers the state just
    // before the save.
    struct stat was {};
    ASSERT_EQ(::stat(target.c_str(), &was), 0);

    FileRegistry run;
    ASSERT_TRUE(run.loadFile(c.throughSymlink ? link : target));
    run.addVolatileKey(kGpsKey);
    EXPECT_TRUE(setNumberAt(run, kGpsKey, u"IsEnabled", 0));

    struct stat is {};
    ASSERT_EQ(::stat(target.c_str(), &is), 0);
    EXPECT_EQ(fileContents(target), after);
    EXPECT_EQ(is.st_uid, was.st_uid);
    EXPECT_EQ(is.st_gid, was.st_gid);
    EXPECT_EQ(is.st_mode, was.st_mode);
    // A hard-linked file must still count two names. Renaming a new file over target would leave
    // it with one and leave the old bytes under the other name, so the save has to write into the
    // existing file.
    EXPECT_EQ(is.st_nlink, was.st_nlink);
    if (c.throughSymlink) {
      // Replacing the path as given would turn the link into a regular file; the save must reach
      // the file behind it.
      EXPECT_TRUE(fs::is_symlink(link));
    }
    if (c.hardLinked) {
      EXPECT_EQ(fileContents(link), after);
    }
    fs::remove(link);
    fs::remove(target);
  }
  EXPECT_TRUE(diagnostics.empty()) << diagnostics.front();
}

TEST_F(RegistrySave, AFolderThatTakesNoNewFilesStillGetsTheValueInPlace) {
  const fs::path sub = folder / "locked-folder";
  fs::create_directory(sub);
  const fs::path file = sub / "user.reg";
  writeBytes(file, "REGEDIT4\n" + std::string(kGpsSection) + "\n\"IsEnabled\"=dword:1\n");
  load(file);
  // Without write permission on the folder no temporary file can be created beside user.reg, while
  // the file itself stays writable. Root is not held back by these bits, so the obstacle is real
  // only for an ordinary user.
  fs::permissions(sub, fs::perms(0555));
  EXPECT_TRUE(disable());
  // Given back before the fixture cleans up, since removing an entry needs write permission on its
  // folder.
  fs::permissions(sub, fs::perms(0755));
  EXPECT_EQ(fileContents(file),
            "REGEDIT4\n" + std::string(kGpsSection) + "\n\"IsEnabled\"=dword:00000000\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), 1);
}

// Writes beyond the size limit fail as on a full disk, without the signal.
class FileSizeLimit {
 public:
  // Lowers only the soft limit. The hard limit stays, so the destructor may raise the soft one
  // again without privileges. The limit holds for the whole process, so an object of this class
  // should live only around the save.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write returns
    // an error instead.
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_;
};

TEST_F(RegistrySave, AFailedSaveLeavesTheFileAndSaysWhy) {
  const std::string before = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Z]\n";
  struct Case {
    const char* label;
    // Runs between loading and saving, so the load succeeds and only the save meets the obstacle.
    std::function<void(const fs::path&)> meanwhile;
    const char* reason;
  } cases[] = {
      {"read-only file", [](const fs::path& f) { fs::permissions(f, fs::perms(0444)); },
       "the file is read-only"},
      {"file gone", [](const fs::path& f) { fs::remove(f); }, "No such file"},
      {"a folder now",
       [](const fs::path& f) {
         // The name must be free before a folder can take it.
         fs::remove(f);
         fs::create_directory(f);
       },
       "not a regular file"},
      {"disk full, new file", [](const fs::path&) {}, "File too large"},
      {"disk full, in place", [](const fs::path& f) { fs::create_hard_link(f, f.string() + "2"); },
       "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    diagnostics.clear();
    // Clears what the previous case left, such as the folder in place of the file or the second
    // hard link; remove_all copes with both.
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry);
    const fs::path file = fileWith(before);
    FileRegistry run;
    ASSERT_TRUE(run.loadFile(file));
    run.addVolatileKey(kGpsKey);
    c.meanwhile(file);
    {
      std::optional<FileSizeLimit> full;
      // The reason text also selects the cases that get the limit. It is the size of the present
      // file, 32 bytes, so the old text just fits and the longer one with the added section does
      // not. Leaving the block lifts the limit before the checks.
      if (std::string_view(c.reason) == "File too large") full.emplace(before.size());
      EXPECT_FALSE(setNumberAt(run, kGpsKey, u"IsEnabled", 0));
    }
    EXPECT_EQ(run.readNumber(kGpsKey, u"IsEnabled"), 0u) << "changed in memory all the same";
    // An ASSERT, because the lines below index the first entry. One failed save must give one
    // message, naming the file, the value, the number and the cause.
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_NE(diagnostics[0].find(file.string() + ": cannot save \"IsEnabled\" = 0: "),
              std::string::npos)
        << diagnostics[0];
    EXPECT_NE(diagnostics[0].find(c.reason), std::string::npos) << diagnostics[0];
    if (fs::is_regular_file(file)) {
      // Holds for the hard-linked case as well, where the file is written in place and a write
      // that stops partway must not leave a partial text.
      EXPECT_EQ(fileContents(file), before);
    }
    if (fs::is_regular_file(file)) fs::permissions(file, fs::perms(0644));
  }
}

TEST_F(RegistrySave, AnotherProgramsLockIsWaitedForABoundedTime) {
  const fs::path file = fileWith("REGEDIT4\n" + std::string(kGpsSection) + "\n");
  load(file);
  FakeClock clock;
  // With the fake clock the waiting is counted rather than slept, so the test takes no real
  // seconds.
  registry.setLockClock(clock);
  // A flock belongs to the open file, not to the process, so this separate open conflicts with the
  // save just as another program would. An exclusive lock needs no write access.
  const int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  EXPECT_FALSE(disable());
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find("another program keeps it locked"), std::string::npos);
  // Both bounds matter: giving up at once would fail on a brief lock, and waiting on would hang
  // the caller.
  EXPECT_GE(clock.total(), std::chrono::seconds(1));
  EXPECT_LE(clock.total(), std::chrono::seconds(5));

  // Let go while the write waits: it goes through.
  int sleeps = 0;
  // The lock is released from inside the third sleep, so no second thread is needed and the order
  // is fixed. A save that tried fewer times would fail here.
  clock.setOnSleep([&](std::chrono::milliseconds) {
    if (++sleeps == 3) ::flock(holder, LOCK_UN);
  });
  EXPECT_TRUE(disable());
  EXPECT_NE(fileContents(file).find("\"IsEnabled\"=dword:00000000"), std::string::npos);
  ::close(holder);
}

}  // namespace
}  // namespace veltrana::platform

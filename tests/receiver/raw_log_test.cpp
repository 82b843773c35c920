/*
 * Drives the raw log, which stores received sentences as UTF-16 records behind one byte order
 * mark. Some tests go through ReceiverContext onto real files, others use RawLog or the context on
 * in-memory files that can be told to fail. Numbered records from record() go in, and the file is
 * read back and compared with records(first, last), so a lost, doubled, cut or misplaced record
 * shows. Messages gathers what the user is told, and HeldLock plays another program that locks the
 * file. Waiting records go in at a later append, at retryLog(), from the running reader or on
 * closing, so many tests depend on when these happen.
 */
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_contents.h"
#include "platform/diagnostics.h"
#include "platform/host_platform.h"
#include "platform/testing/memory_files.h"
#include "platform/text.h"
#include "real_component.h"
#include "receiver/sentence_framer.h"
#include "test_support.h"

namespace veltrana {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Low byte first, so 'A' becomes 41 00 in hex; every file size below is therefore twice the count
// of characters.
Bytes utf16le(std::u16string_view text) {
  Bytes bytes;
  platform::appendUtf16Le(text, bytes);
  return bytes;
}

// Goes into the folder name, so that test programs running at the same time do not clear each
// other's files.
unsigned long processId() {
#if defined(_WIN32)
  return ::GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// U+FEFF with its low byte first: two bytes that the size sums below have to include.
const Bytes kBom = {0xFF, 0xFE};

// The n-th of a run of distinct records, as the framer hands them over.
std::u16string record(int n) {
  // Of one length for n below 900000.
  const std::string body = testing::withChecksum("GPGGA," + std::to_string(100000 + n) +
                                                 ".00,4916.45,N,12311.12,W,1,08,0.9,545.4,M,,,,");
  // Widening byte by byte is right here because the text is plain ASCII. With '$', the star, two
  // checksum digits and the line end a record has 63 characters, or 126 bytes.
  return std::u16string(body.begin(), body.end()) + u"\r\n";
}

// Drops the high byte of each character, so it suits the ASCII records but not text such as a euro
// sign.
std::string narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Both ends are included, and each text keeps its line end, which lets a comparison tell a
// finished record from a cut one.
std::vector<std::string> records(int first, int last) {
  std::vector<std::string> texts;
  for (int n = first; n <= last; ++n) texts.push_back(narrow(record(n)));
  return texts;
}

Bytes fileBytes(const fs::path& path) {
  const std::string bytes = testing::fileContents(path);
  return Bytes(bytes.begin(), bytes.end());
}

// The lines of a real log file as 8-bit text, mark checked and dropped.
std::vector<std::string> fileLines(const fs::path& path) {
  // Borrows the in-memory files' own splitting into records, so real and simulated logs are read
  // by one rule. The copy holds a single file, which recordTexts() then returns.
  platform::MemoryFiles copy;
  const Bytes bytes = fileBytes(path);
  EXPECT_TRUE(bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) << path;
  copy.setContents(path, bytes);
  return copy.recordTexts();
}

// Collects what the log says to the user.
class Messages {
 public:
  // Returns a copy made under the lock, because a reader thread may report while the test looks.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int count(std::string_view part) const {
    int n = 0;
    // Adds 1 for each line that contains the part, however often it occurs there.
    for (const auto& line : lines()) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  // Declared last on purpose of lifetime: the sink starts after the mutex and the list exist and
  // ends before they go, so no message can reach a destroyed member.
  platform::ScopedDiagnosticSink sink_{[this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }};
};

class RawLogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name together make the folder unique; whatever an earlier run left
    // under that name is removed first.
    folder_ = fs::temp_directory_path() /
              ("veltrana-log-" + std::to_string(processId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::u16string pathText(const fs::path& path) const {
    return platform::utf8ToUtf16(path.string());
  }

  fs::path folder_;
  platform::HostFiles files_;
  platform::FakeClock clock_;
  platform::FakeSerialPorts serial_;
  // Points at the members above, which must therefore be declared before it and outlive each
  // context that a test builds from it.
  platform::Services services_{&serial_, &clock_, &files_, nullptr, nullptr, nullptr};
};

TEST_F(RawLogFiles, TheByteOrderMarkComesOnlyBeforeTheFirstRecordOfAnEmptyFile) {
  struct Case {
    std::string name;
    std::optional<Bytes> existing;  // none: the file does not exist yet
    Bytes prefix;
  };
  const std::vector<Case> cases = {
      {"new file", std::nullopt, kBom},
      {"existing empty file", Bytes{}, kBom},
      {"existing file without mark", Bytes{'a', 0, 'b', 0}, Bytes{'a', 0, 'b', 0}},
      {"existing log", kBom + utf16le(u"$GPX*00\r\n"), kBom + utf16le(u"$GPX*00\r\n")},
  };
  for (const Case& c : cases) {
    const fs::path path = folder_ / (c.name + ".txt");
    // The stream closes at the end of this block, so the old contents are on file before the log
    // opens it.
    if (c.existing) {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(c.existing->data()),
                static_cast<std::streamsize>(c.existing->size()));
    }
    ReceiverContext context(services_);
    context.setLogging(pathText(path));
    context.appendLog(u"$GPA*56\r\n");
    context.appendLog(u"$GPB*55\r\n");
    // Read while the context still lives: a record must reach the file with its append, not on
    // closing. A file that already has text but no mark gets none, as it would land in the middle.
    EXPECT_EQ(fileBytes(path), c.prefix + utf16le(u"$GPA*56\r\n$GPB*55\r\n")) << c.name;
  }
}

TEST_F(RawLogFiles, AReconnectAppendsToTheSameFile) {
  const fs::path path = folder_ / "run.txt";
  ReceiverContext context(services_);
  context.setLogging(pathText(path));
  context.appendLog(u"$GPA*56\r\n");
  // The second setLogging meets a file that is no longer empty, so no second mark may appear
  // between the records.
  context.reset();
  context.setLogging(pathText(path));
  context.appendLog(u"$GPB*55\r\n");
  EXPECT_EQ(fileBytes(path), kBom + utf16le(u"$GPA*56\r\n$GPB*55\r\n"));
}

TEST_F(RawLogFiles, RecordsWaitForAFolderThatAppearsLater) {
  const fs::path missing = folder_ / "LogFile";
  const fs::path path = missing / "run.txt";
  Messages messages;
  ReceiverContext context(services_);
  context.setLogging(pathText(path));
  context.appendLog(u"$GPA*56\r\n");
  // The log waits for the folder and does not create it; the first record stays in memory.
  EXPECT_FALSE(fs::exists(path));
  fs::create_directories(missing);
  // This append is what tries again, and it must write the waiting record before its own.
  context.appendLog(u"$GPB*55\r\n");
  EXPECT_EQ(fileBytes(path), kBom + utf16le(u"$GPA*56\r\n$GPB*55\r\n"));
  EXPECT_EQ(messages.lines(),
            (std::vector<std::string>{
                "raw log: cannot write " + path.string() + ": No such file or directory",
                "raw log: writing " + path.string() + " again"}));
}

TEST_F(RawLogFiles, SentencesAreLoggedAsReceivedThroughTheAnsiCodePage) {
  const fs::path path = folder_ / "run.txt";
  ReceiverContext context(services_);
  context.setLogging(pathText(path));
  SentenceFramer framer(context);
  // A receiver's own text field with an e-acute and a euro sign (1252 bytes).
  const std::string sentence = testing::withChecksum("GPTXT,01,01,02,caf\xE9 \x80");
  framer.takeRead(testing::bytesOf(sentence + "\r\n"));
  // In code page 1252 byte E9 has the same number in Unicode, but byte 80 is U+20AC. Plain
  // widening would pass the first and fail the second.
  std::u16string expected = u"$GPTXT,01,01,02,caf\u00E9 \u20AC";
  // The star and the two checksum digits are copied from the sentence, since the checksum covers
  // the bytes received, not the converted text.
  expected += std::u16string(sentence.end() - 3, sentence.end());
  expected += u"\r\n";
  EXPECT_EQ(fileBytes(path), kBom + utf16le(expected));
}

TEST(RawLog, NothingIsWrittenWithoutAPath) {
  platform::MemoryFiles files;
  platform::Services services;
  services.files = &files;
  ReceiverContext context(services);
  context.appendLog(u"$GPA*56\r\n");
  context.setLogging(u"");
  context.appendLog(u"$GPA*56\r\n");
  // No attempts means that no file was even tried, both before a path is set and after an empty
  // one.
  EXPECT_EQ(files.attempts(), 0);
  EXPECT_EQ(files.fileCount(), 0u);
}

// --- whole records ----------------------------------------------------------

TEST(RawLog, ARecordGoesInWholeOrNotAtAllAndTheNextStartsALine) {
  const fs::path path = "/log/run.txt";
  // In bytes, two for each character.
  const std::size_t size = record(1).size() * 2;
  struct Case {
    const char* name;
    std::function<void(platform::MemoryFiles&)> trouble;
    std::vector<std::string> during;  // the file after records 1 and 2
    std::vector<std::string> after;   // and after the trouble went and record 3 came
  };
  // Ten characters are the 20 bytes that the free space below leaves for record 2.
  const std::string cut = narrow(record(2)).substr(0, 10);
  const Case cases[] = {
      {"no trouble", [](platform::MemoryFiles&) {}, records(1, 2), records(1, 3)},
      {"disk full part way through record 2",
       [&](platform::MemoryFiles& files) { files.setFreeSpace(2 + size + 20); }, records(1, 1),
       records(1, 3)},
      {"disk full before the first record",
       [](platform::MemoryFiles& files) { files.setFreeSpace(1); },
       {},
       records(1, 3)},
      {"folder cannot be written",
       [](platform::MemoryFiles& files) { files.setUnwritable(true); },
       {},
       records(1, 3)},
      {"part of record 2 cannot be taken back",
       [&](platform::MemoryFiles& files) {
         // The mark, the whole of record 1 and 20 bytes more: 2 + 126 + 20 = 148.
         files.setFreeSpace(2 + size + 20);
         // With the piece stuck in the file, the log must end its line before it writes record 2
         // again in full; otherwise the two would run together.
         files.setTruncateFails(true);
       },
       {narrow(record(1)), cut},
       {narrow(record(1)), cut + "\r\n", narrow(record(2)), narrow(record(3))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemoryFiles files;
    c.trouble(files);
    {
      RawLog log(files, path);
      for (const int n : {1, 2}) log.append(utf16le(record(n)));
      // Looked at before the trouble ends, so a piece that was written and taken back must be gone
      // by now.
      EXPECT_EQ(files.recordTexts(), c.during);
      files.setFreeSpace(std::nullopt);
      files.setUnwritable(false);
      // Ending the trouble writes nothing by itself; record 3 brings the retry, and the waiting
      // records go in ahead of it.
      log.append(utf16le(record(3)));
      EXPECT_EQ(log.waiting(), 0u);
    }
    // Checked once more after the log has closed, which must add nothing.
    EXPECT_EQ(files.recordTexts(), c.after);
    const Bytes bytes = files.contents(path);
    // The mark has to come first even where the earliest attempts failed, as with a single free
    // byte that cannot hold it.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 2), kBom);
  }
}

TEST(RawLog, TroubleIsToldOnceAndRecoveryOnce) {
  platform::MemoryFiles files;
  RawLog log(files, "/log/run.txt");
  files.setUnwritable(true);
  // Five failures in a row, yet one message is expected. Record 6 then brings all the waiting ones
  // in and the news of recovery.
  for (int n = 1; n <= 5; ++n) log.append(utf16le(record(n)));
  files.setUnwritable(false);
  for (int n = 6; n <= 7; ++n) log.append(utf16le(record(n)));
  // A failed close counts as trouble too, although the bytes may be in the file. Record 8 must not
  // turn up twice in the check at the end.
  files.setCloseFails(true);
  log.append(utf16le(record(8)));
  files.setCloseFails(false);
  log.append(utf16le(record(9)));
  files.setFreeSpace(0);
  for (int n = 10; n <= 11; ++n) log.append(utf16le(record(n)));
  // With no space left, closing cannot save records 10 and 11, so it reports their number.
  log.close();
  EXPECT_EQ(log.takeNews(), (std::vector<std::string>{
                                "raw log: cannot write /log/run.txt: Permission denied",
                                "raw log: writing /log/run.txt again",
                                "raw log: cannot write /log/run.txt: Input/output error",
                                "raw log: writing /log/run.txt again",
                                "raw log: cannot write /log/run.txt: No space left on device",
                                "raw log: 2 records were not written to /log/run.txt",
                            }));
  // Each record once and in order, across both recoveries.
  EXPECT_EQ(files.recordTexts(), records(1, 9));
}

// --- one file per run -------------------------------------------------------

TEST(RawLog, ANameAnotherRunningProgramWritesGivesWayToTheNextFreeOne) {
  struct Case {
    const char* name;
    std::vector<fs::path> taken;
    std::vector<fs::path> leftOver;  // files of runs that have ended
    fs::path expected;
  };
  // Joined as the log joins its suffixed names, with the system's separator.
  const fs::path folder = "/log";
  // The first file has no number, so the second writer gets _2 and the third _3.
  const fs::path base = folder / "2026_01_05_09_07_03.txt";
  const fs::path second = folder / "2026_01_05_09_07_03_2.txt";
  const fs::path third = folder / "2026_01_05_09_07_03_3.txt";
  const Case cases[] = {
      {"free", {}, {}, base},
      {"left over by an ended run", {}, {base}, base},
      {"written by another", {base}, {}, second},
      {"suffix written by another too", {base, second}, {}, third},
      {"suffix left over", {base}, {second}, second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemoryFiles files;
    // Record 0 marks a file of an ended run; finding it later in front of the new records proves
    // that the file was continued, not replaced.
    for (const auto& path : c.leftOver) files.setContents(path, kBom + utf16le(record(0)));
    for (const auto& path : c.taken) files.setTakenByAnother(path);
    Messages messages;
    platform::Services services;
    services.files = &files;
    ReceiverContext context(services);
    context.setLogging(base.u16string());
    context.appendLog(record(1));
    // A reconnect keeps the file the run took.
    context.setLogging(base.u16string());
    context.appendLog(record(2));
    std::vector<std::string> expected = records(1, 2);
    // A left-over file that was chosen keeps its old record in front.
    if (std::find(c.leftOver.begin(), c.leftOver.end(), c.expected) != c.leftOver.end()) {
      expected.insert(expected.begin(), narrow(record(0)));
    }
    // Holds just the chosen file, so that records in other files of the case do not mix into the
    // comparison.
    platform::MemoryFiles only;
    only.setContents(c.expected, files.contents(c.expected));
    EXPECT_EQ(only.recordTexts(), expected);
    // Told once where the name changed, even though setLogging ran twice, and not at all where the
    // first name was free.
    EXPECT_EQ(
        messages.count("is written by another running program; logging to " + c.expected.string()),
        c.expected == base ? 0 : 1);
  }
}

TEST_F(RawLogFiles, TwoRunsAtOnceWriteTwoFilesAndAnEndedRunFreesItsName) {
  const fs::path base = folder_ / "2026_01_05_09_07_03.txt";
  const fs::path second = folder_ / "2026_01_05_09_07_03_2.txt";
  Messages quiet;
  {
    ReceiverContext first(services_);
    ReceiverContext other(services_);
    first.setLogging(pathText(base));
    // Comparing path texts would take these for two files and let both runs write into one.
    other.setLogging(pathText(folder_ / "." / base.filename()));  // the same file, spelt otherwise
    first.appendLog(record(1));
    other.appendLog(record(2));
    // The run already has this name itself and must not take its own claim for another program's
    // and move to a suffix.
    first.setLogging(pathText(base));
    first.appendLog(record(3));
    EXPECT_EQ(fileLines(base), (std::vector<std::string>{narrow(record(1)), narrow(record(3))}));
    EXPECT_EQ(fileLines(second), records(2, 2));
  }
  // Both earlier contexts are gone at the end of the block, and their claims with them, so the
  // plain name is open again and record 4 follows 1 and 3.
  ReceiverContext later(services_);
  later.setLogging(pathText(base));
  later.appendLog(record(4));
  EXPECT_EQ(fileLines(base),
            (std::vector<std::string>{narrow(record(1)), narrow(record(3)), narrow(record(4))}));
}

// --- locks held by others ---------------------------------------------------

#if defined(_WIN32)
// Another program's lock on the file: a byte-range lock on a handle of its
// own, which stops every other handle as it stops another process.
class HeldLock {
 public:
  // Both kinds act alike here; the names exist so that the same tests build on either system.
  enum Kind { Flock, FcntlInAnotherProcess };

  HeldLock(Kind, const fs::path& path) {
    // Sharing lets the log still open the file, so what stops it is the lock and not a refused
    // open. A missing file is created.
    file_ = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    // All zero means from offset 0, and the two MAXDWORD values stretch the range over the whole
    // file and beyond, so records added later are covered as well.
    OVERLAPPED whole{};
    held_ = file_ != INVALID_HANDLE_VALUE &&
            ::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Tells whether the lock was obtained in the constructor; it stays true after release().
  bool held() const { return held_; }
  // Closing the handle drops the lock. The reset to the invalid value lets the destructor run this
  // again after a test has called it.
  void release() {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool held_ = false;
};
#else
// Another program's lock on the file: an flock taken on a descriptor of its
// own, or an fcntl record lock held by a child process.
class HeldLock {
 public:
  enum Kind { Flock, FcntlInAnotherProcess };

  HeldLock(Kind kind, const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (kind == Flock) {
      // An flock belongs to the opened descriptor, so it stops the log's own descriptor even
      // inside this process. The call waits until it gets the lock.
      held_ = ::flock(fd_, LOCK_EX) == 0;
      return;
    }
    // An fcntl lock belongs to a process and would not stop the log in this one, hence the child.
    // One pipe reports the result, the other tells the child when to end.
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      // Start and length stay 0, which means up to the end of the file however far it grows.
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      const char ok = ::fcntl(fd_, F_SETLK, &whole) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      // The child keeps its lock while it waits for a byte. It then leaves by _exit, which skips
      // the exit handlers and buffered output it inherited from the test program.
      char go = 0;
      (void)!::read(release[0], &go, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    // This read waits until the child has tried the lock, so a test never starts before the
    // outcome is known.
    held_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool held() const { return held_; }
  void release() {
    // Waiting for the child to end makes sure that its lock is gone when release() returns; after
    // the byte alone it could still be held.
    if (child_ > 0) {
      (void)!::write(release_, "x", 1);
      ::close(release_);
      ::waitpid(child_, nullptr, 0);
      child_ = -1;
    }
    // For the flock kind this close is what frees the file.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
};
#endif

TEST_F(RawLogFiles, RecordsWaitInOrderWhileAnotherProgramHoldsALock) {
  for (const auto kind : {HeldLock::Flock, HeldLock::FcntlInAnotherProcess}) {
    SCOPED_TRACE(kind);
    const fs::path path = folder_ / ("run" + std::to_string(kind) + ".txt");
    Messages messages;
    ReceiverContext context(services_);
    context.setLogging(pathText(path));
    context.appendLog(record(1));
    // Record 1 is already in, so the log has its file. It must also have let go of any lock that
    // stops others, or this one could not be had.
    HeldLock lock(kind, path);
    ASSERT_TRUE(lock.held());
    for (int n = 2; n <= 30; ++n) context.appendLog(record(n));
    EXPECT_EQ(fileLines(path), records(1, 1));
    lock.release();
    // Writes the 29 waiting records without a new one arriving.
    context.retryLog();
    EXPECT_EQ(fileLines(path), records(1, 30));
    // A wait this short is not worth a word to the user.
    EXPECT_EQ(messages.lines(), std::vector<std::string>{});
  }
}

TEST_F(RawLogFiles, ClosingTheLogWaitsAMomentForALockButNotForever) {
  struct Case {
    const char* name;
    // Counts sleeps, not time: the fake clock's hook below frees the lock at that call.
    int releasedAtSleep;  // 0: never
    std::vector<std::string> expected;
    int notWritten;
  };
  const Case cases[] = {{"released during the wait", 3, records(1, 3), 0},
                        {"held past the wait", 0, records(1, 1), 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder_ / (std::string(c.name) + ".txt");
    Messages messages;
    // Held while setLogging runs and gone before record 1. A passing lock is no claim on the name,
    // so the records must still land at this very path.
    auto lock = std::make_unique<HeldLock>(HeldLock::Flock, path);
    int sleeps = 0;
    clock_.setOnSleep([&](std::chrono::milliseconds) {
      // The count is at least 1 here, so a 0 in the table is never met and the lock stays.
      if (++sleeps == c.releasedAtSleep) lock.reset();
    });
    {
      ReceiverContext context(services_);
      context.setLogging(pathText(path));
      lock.reset();
      context.appendLog(record(1));
      // Taken again so that records 2 and 3 are still waiting when the block ends and the context
      // closes its log.
      lock = std::make_unique<HeldLock>(HeldLock::Flock, path);
      for (const int n : {2, 3}) context.appendLog(record(n));
    }
    // The hook refers to the counter and the lock of this round and must go before they do.
    clock_.setOnSleep(nullptr);
    lock.reset();
    EXPECT_EQ(fileLines(path), c.expected);
    // In the first case this also makes sure that no message speaks of 0 records.
    EXPECT_EQ(messages.count(std::to_string(c.notWritten) + " records were not written"),
              c.notWritten > 0 ? 1 : 0);
  }
}

TEST_F(RawLogFiles, ALockHeldTooLongDropsRecordsAndSaysHowMany) {
  const fs::path path = folder_ / "run.txt";
  Messages messages;
  ReceiverContext context(services_);
  context.setLogging(pathText(path));
  HeldLock lock(HeldLock::Flock, path);
  // Whole records that fit into the waiting room. It is enough to measure one, because all of them
  // have the same length.
  const int kept = static_cast<int>(RawLog::kMaxWaitingBytes / (record(1).size() * 2));
  const int dropped = 25;
  // The last 25 find no room. The log drops these new ones and keeps the old.
  for (int n = 1; n <= kept + dropped; ++n) context.appendLog(record(n));
  EXPECT_EQ(messages.count("stays locked by another program; dropping records"), 1);
  lock.release();
  context.appendLog(record(kept + dropped + 1));
  // The file runs from 1 to kept, skips 25 numbers and goes on with the record that came after the
  // release.
  std::vector<std::string> expected = records(1, kept);
  expected.push_back(narrow(record(kept + dropped + 1)));
  EXPECT_EQ(fileLines(path), expected);
  EXPECT_EQ(messages.count("raw log: writing " + path.string() + " again; " +
                           std::to_string(dropped) + " records were dropped"),
            1);
  // One message when dropping starts and one with the total at the end, none for each record.
  EXPECT_EQ(messages.lines().size(), 2u);
}

TEST_F(RawLogFiles, TheReaderKeepsReadingWhileALockHoldsItsRecordsBack) {
  const fs::path path = folder_ / "run.txt";
  constexpr int kSentences = 200;
  platform::Feed feed;
  for (int n = 1; n <= kSentences; ++n) feed.chunks.push_back(testing::bytesOf(narrow(record(n))));
  // The feed has to end, or the wait for it below would never finish.
  feed.repeat = false;
  serial_.addDevice(u"COM7:", platform::FakeDevice::playing(std::move(feed)));
  // Atomic because the hook may run on the reader's thread while this one watches.
  std::atomic<bool> exhausted{false};
  serial_.setOnSpent([&] { exhausted = true; });
  // Declared before the context, so the port entry outlives the context that points to it.
  PortEntry active;
  active.handle = serial_.open(u"COM7:", platform::kShareExclusive, 0);
  ReceiverContext context(services_);
  context.setLogging(pathText(path));
  context.activePort = &active;
  auto lock = std::make_unique<HeldLock>(HeldLock::Flock, path);
  context.startReader();
  // Every sentence is read while the file is locked.
  while (!exhausted) std::this_thread::yield();
  // At most the mark is in the file, though all 200 sentences have been read.
  EXPECT_LE(fileBytes(path).size(), 2u);
  lock.reset();
  // More than 400 bytes is past the third record: the waiting ones start to go in although no
  // sentence follows. The full count is compared after endReader().
  ASSERT_TRUE(testing::eventually([&] { return fileBytes(path).size() > 2 * kSentences; }));
  context.endReader();
  EXPECT_EQ(fileLines(path), records(1, kSentences));
}

#if !defined(_WIN32)  // neither a file size limit nor a small tmpfs there
// --- a disk that fills up for real ------------------------------------------

// Fills the disk while records come, then gives room back: every record in the
// file is whole, none is lost, and the user hears of it once each way.
void fillAndRecover(const fs::path& folder, const std::function<void()>& makeRoom) {
  platform::HostFiles files;
  platform::Services services;
  services.files = &files;
  const fs::path path = folder / "run.txt";
  Messages messages;
  ReceiverContext context(services);
  context.setLogging(platform::utf8ToUtf16(path.string()));
  // 16 KiB of room holds 2 + 16382 bytes: a record ends cut part way.
  constexpr int kBefore = 200;
  // 200 records need 25200 bytes. Of the 16382 after the mark, 130 records take 16380, so two
  // bytes are left and record 131 is the one cut.
  for (int n = 1; n <= kBefore; ++n) context.appendLog(record(n));
  const std::vector<std::string> full = fileLines(path);
  // Makes sure that the disk really filled up; with all 200 records in, the checks after it would
  // prove nothing.
  ASSERT_LT(full.size(), static_cast<std::size_t>(kBefore));
  EXPECT_EQ(full, records(1, static_cast<int>(full.size())));
  makeRoom();
  // One more record sets off the retry, which must bring in everything that waited since the disk
  // was full.
  context.appendLog(record(kBefore + 1));
  EXPECT_EQ(fileLines(path), records(1, kBefore + 1));
  // Some 70 records met the full disk, yet it is told once.
  EXPECT_EQ(messages.count("raw log: cannot write " + path.string()), 1);
  EXPECT_EQ(messages.count("raw log: writing " + path.string() + " again"), 1);
}

TEST_F(RawLogFiles, AFileSizeLimitCutsNoRecord) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Put back however the test ends: later tests write larger files.
  const std::unique_ptr<const rlimit, void (*)(const rlimit*)> restore(
      &before, [](const rlimit* limit) { ::setrlimit(RLIMIT_FSIZE, limit); });
  rlimit small = before;
  // Lowers the soft limit alone. The hard one stays, so the old value can be set again without
  // special rights.
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Past the limit the write fails; the program goes on.
  fillAndRecover(folder_, [&] { ::setrlimit(RLIMIT_FSIZE, &before); });
}

TEST_F(RawLogFiles, AFullFileSystemCutsNoRecord) {
  // The user number decides: without root the mount below would be refused.
  if (::geteuid() != 0) {
    VELTRANA_NEEDS_REAL_COMPONENT("mounting a small tmpfs needs root");
  }
  const fs::path disk = folder_ / "disk";
  fs::create_directories(disk);
  // 16k is the same room as the file size limit in the test before, so the same record is cut.
  ASSERT_EQ(::mount("veltrana-test", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k"), 0)
      << std::strerror(errno);
  // Unmounts on an early exit too, and before TearDown, which could not remove a folder with a
  // file system still mounted on it. MNT_DETACH works even while a file there is open.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> unmount(
      &disk, [](const fs::path* at) { ::umount2(at->c_str(), MNT_DETACH); });
  // A remount changes the size and keeps the files. 64k is ample for the 201 records, which need
  // 25328 bytes with the mark.
  fillAndRecover(disk, [&] {
    ::mount("veltrana-test", disk.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=64k");
  });
  ::umount2(disk.c_str(), MNT_DETACH);
}
#endif

}  // namespace
}  // namespace veltrana

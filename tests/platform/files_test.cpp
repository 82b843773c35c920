#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/linux/files_linux.h"
#include "temp_folder.h"

namespace veltrana::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class FilesTest : public ::testing::Test {
 protected:
  static Bytes contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  veltrana::testing::TempFolder scratch{"veltrana-files"};
  const fs::path& root = scratch.path();
  LinuxFiles files;
};

TEST_F(FilesTest, AppendsGoToTheEndAndTruncateTakesThemBack) {
  const fs::path log = root / "log.txt";
  std::ofstream(log) << "x";
  AppendFile file;
  ASSERT_TRUE(files.openForAppend(log, file).done());
  EXPECT_EQ(file.size, 1u);
  ASSERT_TRUE(files.append(file, Bytes{'a', 'b', 'c'}).done());
  EXPECT_EQ(file.size, 4u);
  ASSERT_TRUE(files.truncate(file, 2));
  EXPECT_EQ(file.size, 2u);
  files.close(file);
  EXPECT_EQ(file.handle, -1);
  EXPECT_EQ(contents(log), (Bytes{'x', 'a'}));

  const fs::path created = root / "new.txt";
  ASSERT_TRUE(files.openForAppend(created, file).done());
  EXPECT_EQ(file.size, 0u);
  files.close(file);
  EXPECT_TRUE(fs::exists(created));
}

TEST_F(FilesTest, AnotherProgramsLockOfEitherKindKeepsTheFileShut) {
  const fs::path log = root / "log.txt";
  const int holder = ::open(log.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  AppendFile file;
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(files.openForAppend(log, file).outcome, FileOutcome::Locked);
  ASSERT_EQ(::flock(holder, LOCK_UN), 0);
  // A record lock of another open file stands for another program's.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &whole), 0);
  EXPECT_EQ(files.openForAppend(log, file).outcome, FileOutcome::Locked);
  ::close(holder);
  ASSERT_TRUE(files.openForAppend(log, file).done());
  files.close(file);
}

TEST_F(FilesTest, WhatCannotBeOpenedFailsWithTheSystemsReason) {
  struct Case {
    fs::path path;
    const char* reason;
  };
  const Case cases[] = {{root / "missing" / "log.txt", "No such file or directory"},
                        {root, "Is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    AppendFile file;
    std::unique_ptr<FileClaim> claim;
    for (const FileResult& result :
         {files.openForAppend(c.path, file), files.claim(c.path, claim)}) {
      EXPECT_EQ(result.outcome, FileOutcome::Failed);
      EXPECT_EQ(result.reason(), c.reason);
    }
    EXPECT_EQ(claim, nullptr);
  }
}

TEST_F(FilesTest, AClaimHoldsTheFileHoweverItIsNamedUntilItGoes) {
  const fs::path log = root / "log.txt";
  std::unique_ptr<FileClaim> first;
  ASSERT_TRUE(files.claim(log, first).done());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(fs::exists(log));
  fs::create_hard_link(log, root / "link.txt");
  fs::create_symlink(log, root / "symlink.txt");
  for (const fs::path& other :
       {log, root / "." / "log.txt", root / "link.txt", root / "symlink.txt"}) {
    std::unique_ptr<FileClaim> second;
    EXPECT_EQ(files.claim(other, second).outcome, FileOutcome::Taken) << other;
    EXPECT_EQ(second, nullptr);
  }
  std::unique_ptr<FileClaim> elsewhere;
  EXPECT_TRUE(files.claim(root / "other.txt", elsewhere).done());
  first.reset();
  std::unique_ptr<FileClaim> again;
  EXPECT_TRUE(files.claim(log, again).done());
}

TEST_F(FilesTest, DirectoriesAreMadeWithTheirParentsAndCheckedForWriting) {
  const fs::path logs = root / "state" / "veltrana" / "LogFile";
  EXPECT_TRUE(files.createDirectories(logs));
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_TRUE(files.createDirectories(logs));  // already there is fine
  EXPECT_TRUE(files.isWritableDirectory(logs));

  const fs::path plainFile = root / "file";
  std::ofstream(plainFile) << "x";
  EXPECT_FALSE(files.createDirectories(plainFile));
  EXPECT_FALSE(files.isWritableDirectory(plainFile));
  EXPECT_FALSE(files.createDirectories(plainFile / "below"));
  EXPECT_FALSE(files.isWritableDirectory(root / "absent"));
}

TEST_F(FilesTest, IdentityTellsVersionsApartAndIsSettledOnceItsTimeIsOld) {
  const fs::path file = root / "picture.bmp";
  std::ofstream(file) << "first";
  const auto fresh = files.identify(file);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->settled) << "a second write in the same tick could keep it";

  const auto old = fs::last_write_time(file) - std::chrono::hours(1);
  fs::last_write_time(file, old);
  const auto settled = files.identify(file);
  ASSERT_TRUE(settled);
  EXPECT_TRUE(settled->settled);
  EXPECT_TRUE(settled->sameVersion(*files.identify(file)));

  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"rewritten, same size, later time", [&] { std::ofstream(file) << "other"; }},
      {"rewritten, other size, same time",
       [&] {
         std::ofstream(file) << "longer text";
         fs::last_write_time(file, old);
       }},
      {"replaced by another file, same size and time",
       [&] {
         const fs::path other = root / "other.bmp";
         std::ofstream(other) << "third";
         fs::last_write_time(other, old);
         fs::rename(other, file);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    std::ofstream(file) << "first";
    fs::last_write_time(file, old);
    const auto before = files.identify(file);
    change.apply();
    const auto after = files.identify(file);
    ASSERT_TRUE(before && after);
    EXPECT_FALSE(before->sameVersion(*after));
  }
  EXPECT_FALSE(files.identify(root / "missing.bmp"));
  EXPECT_FALSE(files.identify(root)) << "a folder is no picture";
}

}  // namespace
}  // namespace veltrana::platform

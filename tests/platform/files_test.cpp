#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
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

TEST_F(FilesTest, ThePrefixGoesOnlyIntoAnEmptyFileAndRecordsAppend) {
  const fs::path log = root / "log.txt";
  const Bytes bom{0xFF, 0xFE};
  ASSERT_TRUE(files.appendExclusive(log, bom, Bytes{'a', 0}));
  ASSERT_TRUE(files.appendExclusive(log, bom, Bytes{'b', 0}));
  EXPECT_EQ(contents(log), (Bytes{0xFF, 0xFE, 'a', 0, 'b', 0}));

  // A file that already holds something, even if written elsewhere, keeps it.
  const fs::path existing = root / "existing.txt";
  std::ofstream(existing) << "x";
  ASSERT_TRUE(files.appendExclusive(existing, bom, Bytes{'y'}));
  EXPECT_EQ(contents(existing), (Bytes{'x', 'y'}));
}

TEST_F(FilesTest, AppendFailsWithoutHarmWhereItCannotWrite) {
  const fs::path heldOpen = root / "held.txt";
  const int holder = ::open(heldOpen.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  const fs::path cases[] = {heldOpen, root / "missing" / "log.txt", root};
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(files.appendExclusive(path, Bytes{1}, Bytes{2}));
  }
  EXPECT_EQ(contents(heldOpen), Bytes{});
  ::close(holder);
  // The next attempt after the holder left succeeds.
  EXPECT_TRUE(files.appendExclusive(heldOpen, Bytes{1}, Bytes{2}));
  EXPECT_EQ(contents(heldOpen), (Bytes{1, 2}));
}

TEST_F(FilesTest, DirectoriesAreMadeOnceAndCheckedForWriting) {
  const fs::path logs = root / "LogFile";
  EXPECT_TRUE(files.createDirectory(logs));
  EXPECT_TRUE(files.createDirectory(logs));  // already there is fine
  EXPECT_TRUE(files.isWritableDirectory(logs));

  const fs::path plainFile = root / "file";
  std::ofstream(plainFile) << "x";
  EXPECT_FALSE(files.createDirectory(plainFile));
  EXPECT_FALSE(files.isWritableDirectory(plainFile));
  EXPECT_FALSE(files.createDirectory(root / "no" / "parent"));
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

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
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

}  // namespace
}  // namespace veltrana::platform

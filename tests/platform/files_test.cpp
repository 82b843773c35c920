/*
 * Runs the typed file tests against LinuxFiles and adds a case of its own for Linux locks. That
 * case holds a lock through a second descriptor of the same process and expects openForAppend to
 * report Locked until it is released.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "files_role_cases.h"
#include "platform/linux/files_linux.h"
#include "temp_folder.h"

namespace veltrana::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  veltrana::testing::TempFolder scratch{"veltrana-files"};
  const fs::path& root = scratch.path();
  LinuxFiles files;
};

TEST_F(FilesTest, AnotherProgramsLockOfEitherKindKeepsTheFileShut) {
  const fs::path log = root / "log.txt";
  const int holder = ::open(log.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  AppendFile file;
  // flock locks belong to the open file, so this one conflicts although both sides are one
  // process.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(files.openForAppend(log, file).outcome, FileOutcome::Locked);
  ASSERT_EQ(::flock(holder, LOCK_UN), 0);
  // A record lock of another open file stands for another program's.
  struct flock whole {};
  // Start and length stay zero, which covers the file to its end however far it grows.
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &whole), 0);
  EXPECT_EQ(files.openForAppend(log, file).outcome, FileOutcome::Locked);
  ::close(holder);
  // Closing holder dropped its record lock, so nothing stands in the way now.
  ASSERT_TRUE(files.openForAppend(log, file).done());
  files.close(file);
}

}  // namespace
}  // namespace veltrana::platform

namespace veltrana::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(FilesRole, FilesRoleTest, platform::LinuxFiles);
}  // namespace veltrana::testing

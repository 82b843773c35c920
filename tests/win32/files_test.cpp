/*
 * Checks that Win32Files reports a log as Locked while another handle stands in the way, and opens
 * it once that handle is gone. Holder plays the other program inside the same process, which works
 * because Windows applies sharing modes and range locks per handle. The shared role cases then run
 * against Win32Files as well.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "files_role_cases.h"
#include "platform/win32/files_win32.h"
#include "temp_folder.h"

namespace veltrana::platform {
namespace {

namespace fs = std::filesystem;

// Another program's handle on the file.
class Holder {
 public:
  // OPEN_ALWAYS creates the log if it is not there yet, as in the first case.
  Holder(const fs::path& path, DWORD access, DWORD share)
      : handle_(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() {
    if (open()) ::CloseHandle(handle_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Covers the whole range from offset 0 and fails at once instead of waiting, so a held lock
  // cannot hang the test.
  bool lock() {
    OVERLAPPED whole{};
    return ::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                        MAXDWORD, &whole) != 0;
  }

 private:
  HANDLE handle_;
};

class Win32FilesTest : public ::testing::Test {
 protected:
  testing::TempFolder scratch{"veltrana-files"};
  // Bound to scratch, so it must be declared after it.
  const fs::path& root = scratch.path();
  Win32Files files;
};

TEST_F(Win32FilesTest, AnotherWriterOrLockKeepsTheFileShutUntilItGoes) {
  const fs::path log = root / "log.txt";
  struct Case {
    const char* name;
    DWORD access;
    DWORD share;
    bool locks;
  };
  const Case cases[] = {
      {"open for writing", GENERIC_WRITE, FILE_SHARE_READ, false},
      {"locked, sharing everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppendFile file;
    {
      Holder holder(log, c.access, c.share);
      ASSERT_TRUE(holder.open());
      if (c.locks) {
        ASSERT_TRUE(holder.lock());
      }
      EXPECT_EQ(files.openForAppend(log, file).outcome, FileOutcome::Locked);
      EXPECT_EQ(file.handle, -1);
    }
    ASSERT_TRUE(files.openForAppend(log, file).done());
    // Ours keeps others out in turn.
    Holder other(log, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    // A refused open and a refused lock both count as being kept out.
    EXPECT_FALSE(other.open() && other.lock());
    // The next case opens the same log, so it must be free again.
    files.close(file);
  }
}

}  // namespace
}  // namespace veltrana::platform

namespace veltrana::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(FilesRole, FilesRoleTest, platform::Win32Files);
}  // namespace veltrana::testing

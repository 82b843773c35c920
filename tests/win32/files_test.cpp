#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/win32/files_win32.h"
#include "temp_folder.h"

namespace veltrana::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Another program's handle on the file.
class Holder {
 public:
  Holder(const fs::path& path, DWORD access, DWORD share)
      : handle_(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() {
    if (open()) ::CloseHandle(handle_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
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
  const fs::path& root = scratch.path();
  Win32Files files;
};

TEST_F(Win32FilesTest, AppendsGoToTheEndAndTruncateTakesThemBack) {
  const fs::path log = root / "log.txt";
  std::ofstream(log) << "x";
  AppendFile file;
  ASSERT_TRUE(files.openForAppend(log, file).done());
  EXPECT_EQ(file.size, 1u);
  ASSERT_TRUE(files.append(file, Bytes{'a', 'b', 'c'}).done());
  EXPECT_EQ(file.size, 4u);
  ASSERT_TRUE(files.truncate(file, 2));
  EXPECT_EQ(file.size, 2u);
  ASSERT_TRUE(files.append(file, Bytes{'d'}).done());
  EXPECT_TRUE(files.close(file).done());
  EXPECT_EQ(file.handle, -1);
  EXPECT_EQ(contents(log), (Bytes{'x', 'a', 'd'}));

  const fs::path created = root / "new.txt";
  ASSERT_TRUE(files.openForAppend(created, file).done());
  EXPECT_EQ(file.size, 0u);
  files.close(file);
  EXPECT_TRUE(fs::exists(created));
}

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
    EXPECT_FALSE(other.open() && other.lock());
    files.close(file);
  }
}

TEST_F(Win32FilesTest, WhatCannotBeOpenedFailsWithAReasonOfItsOwn) {
  struct Case {
    fs::path path;
    const char* reason;
  };
  const Case cases[] = {{root / "missing" / "log.txt", "No such file or directory"},
                        {root, "Is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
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

TEST_F(Win32FilesTest, AClaimHoldsTheFileHoweverItIsNamedUntilItGoes) {
  const fs::path log = root / "log.txt";
  std::unique_ptr<FileClaim> first;
  ASSERT_TRUE(files.claim(log, first).done());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(fs::exists(log));
  fs::create_hard_link(log, root / "link.txt");
  for (const fs::path& other : {log, root / "." / "log.txt", root / "link.txt"}) {
    std::unique_ptr<FileClaim> second;
    EXPECT_EQ(files.claim(other, second).outcome, FileOutcome::Taken) << other.string();
    EXPECT_EQ(second, nullptr);
  }
  // Writing is for whoever takes the lock, claim or not.
  AppendFile file;
  EXPECT_TRUE(files.openForAppend(log, file).done());
  files.close(file);
  std::unique_ptr<FileClaim> elsewhere;
  EXPECT_TRUE(files.claim(root / "other.txt", elsewhere).done());
  first.reset();
  std::unique_ptr<FileClaim> again;
  EXPECT_TRUE(files.claim(log, again).done());
}

TEST_F(Win32FilesTest, FoldersAreMadeWithTheirParentsAndFoundWritable) {
  const auto logs = root / "made" / "LogFile";
  EXPECT_TRUE(files.createDirectories(logs));
  EXPECT_TRUE(files.createDirectories(logs));  // already there
  EXPECT_TRUE(files.isWritableDirectory(logs));
  EXPECT_TRUE(fs::is_empty(logs));  // the probe left nothing behind
  EXPECT_FALSE(files.isWritableDirectory(root / "missing"));
  std::ofstream(root / "plain") << "x";
  EXPECT_FALSE(files.createDirectories(root / "plain"));
  EXPECT_FALSE(files.createDirectories(root / "plain" / "below"));
  EXPECT_FALSE(files.isWritableDirectory(root / "plain"));
}

TEST_F(Win32FilesTest, IdentityTellsVersionsApartAndIsSettledOnceItsTimeIsOld) {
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

/*
 * States what an implementation of the files role must do, as typed tests run in a temporary
 * folder. The fixture gives each test its own folder and its own FilesType object; the tests
 * prepare and inspect the disk with the standard library and let that object do the work in
 * between. An open file is carried in an AppendFile whose size must follow each append and
 * truncate, while a claim lives as long as the FileClaim object that holds it.
 */
#pragma once
// Cases every implementation of the files role must pass, on a real disk.
// A system's test file instantiates them with its own Files class:
//   INSTANTIATE_TYPED_TEST_SUITE_P(FilesRole, FilesRoleTest, platform::LinuxFiles);
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_contents.h"
#include "platform/files.h"
#include "temp_folder.h"

namespace veltrana::testing {

template <typename FilesType>
class FilesRoleTest : public ::testing::Test {
 protected:
  using Bytes = std::vector<std::uint8_t>;

  static Bytes contents(const std::filesystem::path& path) {
    const std::string bytes = fileContents(path);
    return Bytes(bytes.begin(), bytes.end());
  }

  TempFolder scratch{"veltrana-files"};
  // Bound to scratch, so scratch must be declared before it.
  const std::filesystem::path& root = scratch.path();
  FilesType files;
};

TYPED_TEST_SUITE_P(FilesRoleTest);

TYPED_TEST_P(FilesRoleTest, AppendsGoToTheEndAndTruncateTakesThemBack) {
  using Bytes = typename TestFixture::Bytes;
  // The base class depends on the type parameter, so its members are not found by plain name and
  // need this->.
  auto& files = this->files;
  const auto log = this->root / "log.txt";
  // The unnamed stream closes at the semicolon, so the byte is in the file before it is opened
  // again.
  std::ofstream(log) << "x";
  platform::AppendFile file;
  ASSERT_TRUE(files.openForAppend(log, file).done());
  EXPECT_EQ(file.size, 1u);
  ASSERT_TRUE(files.append(file, Bytes{'a', 'b', 'c'}).done());
  EXPECT_EQ(file.size, 4u);
  // The file holds xabc; cutting to 2 leaves xa, and the next append must land there and not at
  // the old end, which gives xad.
  ASSERT_TRUE(files.truncate(file, 2));
  EXPECT_EQ(file.size, 2u);
  ASSERT_TRUE(files.append(file, Bytes{'d'}).done());
  EXPECT_TRUE(files.close(file).done());
  EXPECT_EQ(file.handle, -1);
  EXPECT_EQ(this->contents(log), (Bytes{'x', 'a', 'd'}));

  const auto created = this->root / "new.txt";
  // The same AppendFile is used again, so a closed one must be ready for a new opening, with its
  // size set afresh.
  ASSERT_TRUE(files.openForAppend(created, file).done());
  EXPECT_EQ(file.size, 0u);
  files.close(file);
  EXPECT_TRUE(std::filesystem::exists(created));
}

TYPED_TEST_P(FilesRoleTest, WhatCannotBeOpenedFailsWithAReasonOfItsOwn) {
  struct Case {
    std::filesystem::path path;
    const char* reason;
  };
  const Case cases[] = {{this->root / "missing" / "log.txt", "No such file or directory"},
                        {this->root, "Is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    platform::AppendFile file;
    std::unique_ptr<platform::FileClaim> claim;
    // Opening and claiming must both give the expected reason, and a refused claim leaves the
    // pointer null.
    for (const platform::FileResult& result :
         {this->files.openForAppend(c.path, file), this->files.claim(c.path, claim)}) {
      EXPECT_EQ(result.outcome, platform::FileOutcome::Failed);
      EXPECT_EQ(result.reason(), c.reason);
    }
    EXPECT_EQ(claim, nullptr);
  }
}

TYPED_TEST_P(FilesRoleTest, AClaimHoldsTheFileHoweverItIsNamedUntilItGoes) {
  namespace fs = std::filesystem;
  auto& files = this->files;
  const fs::path& root = this->root;
  const fs::path log = root / "log.txt";
  std::unique_ptr<platform::FileClaim> first;
  ASSERT_TRUE(files.claim(log, first).done());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(fs::exists(log));
  fs::create_hard_link(log, root / "link.txt");
  // These are different spellings and links for one file, so comparing path texts would not be
  // enough to pass.
  std::vector<fs::path> names{log, root / "." / "log.txt", root / "link.txt"};
#if !defined(_WIN32)
  fs::create_symlink(log, root / "symlink.txt");
  names.push_back(root / "symlink.txt");
#endif
  for (const fs::path& other : names) {
    std::unique_ptr<platform::FileClaim> second;
    EXPECT_EQ(files.claim(other, second).outcome, platform::FileOutcome::Taken) << other.string();
    EXPECT_EQ(second, nullptr);
  }
  // Writing is for whoever takes the lock, claim or not.
  platform::AppendFile file;
  EXPECT_TRUE(files.openForAppend(log, file).done());
  files.close(file);
  std::unique_ptr<platform::FileClaim> elsewhere;
  EXPECT_TRUE(files.claim(root / "other.txt", elsewhere).done());
  // Destroying the claim releases it, and the same file can then be claimed again.
  first.reset();
  std::unique_ptr<platform::FileClaim> again;
  EXPECT_TRUE(files.claim(log, again).done());
}

TYPED_TEST_P(FilesRoleTest, FoldersAreMadeWithTheirParentsAndCheckedForWriting) {
  namespace fs = std::filesystem;
  auto& files = this->files;
  const fs::path logs = this->root / "state" / "veltrana" / "LogFile";
  EXPECT_TRUE(files.createDirectories(logs));
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_TRUE(files.createDirectories(logs));  // already there is fine
  EXPECT_TRUE(files.isWritableDirectory(logs));
  EXPECT_TRUE(fs::is_empty(logs));  // the check left nothing behind

  const fs::path plainFile = this->root / "file";
  std::ofstream(plainFile) << "x";
  // A plain file in the way must be refused, both as the folder itself and as a parent.
  EXPECT_FALSE(files.createDirectories(plainFile));
  EXPECT_FALSE(files.isWritableDirectory(plainFile));
  EXPECT_FALSE(files.createDirectories(plainFile / "below"));
  EXPECT_FALSE(files.isWritableDirectory(this->root / "absent"));
}

TYPED_TEST_P(FilesRoleTest, IdentityTellsVersionsApartAndIsSettledOnceItsTimeIsOld) {
  namespace fs = std::filesystem;
  auto& files = this->files;
  const fs::path& root = this->root;
  const fs::path file = root / "picture.bmp";
  std::ofstream(file) << "first";
  const auto fresh = files.identify(file);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->settled) << "a second write in the same tick could keep it";

  // An hour back puts the time well outside the clock tick in which another write could leave the
  // same time.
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
  // Each change leaves other signs equal, so identity cannot rest on one of them. The texts first,
  // other and third are all five bytes: of time, size and file, the first change differs only in
  // time, the second only in size, and the third only in which file the name leads to.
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
    // Back to five bytes and the old time, so each change is measured from the same start and not
    // from the one before.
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

// GoogleTest checks this list against the tests defined above, so a new case must be named here as
// well.
REGISTER_TYPED_TEST_SUITE_P(FilesRoleTest, AppendsGoToTheEndAndTruncateTakesThemBack,
                            WhatCannotBeOpenedFailsWithAReasonOfItsOwn,
                            AClaimHoldsTheFileHoweverItIsNamedUntilItGoes,
                            FoldersAreMadeWithTheirParentsAndCheckedForWriting,
                            IdentityTellsVersionsApartAndIsSettledOnceItsTimeIsOld);

}  // namespace veltrana::testing

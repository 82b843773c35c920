#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/files_win32.h"
#include "temp_folder.h"

namespace veltrana::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Win32FilesTest : public ::testing::Test {
 protected:
  testing::TempFolder folder{"veltrana-files"};
  Win32Files files;
  const Bytes prefix{0xFF, 0xFE};
};

TEST_F(Win32FilesTest, PrefixOnlyWhenEmptyThenAppends) {
  const auto log = folder.path() / "log.txt";
  ASSERT_TRUE(files.appendExclusive(log, prefix, Bytes{'a'}));
  ASSERT_TRUE(files.appendExclusive(log, prefix, Bytes{'b', 'c'}));
  EXPECT_EQ(contents(log),
            "\xFF\xFE"
            "abc");
}

TEST_F(Win32FilesTest, RefusedWhileAnotherHolderHasTheFile) {
  const auto log = folder.path() / "held.txt";
  HANDLE held = ::CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(files.appendExclusive(log, prefix, Bytes{'x'}));
  ::CloseHandle(held);
  EXPECT_TRUE(files.appendExclusive(log, prefix, Bytes{'x'}));
  EXPECT_EQ(contents(log),
            "\xFF\xFE"
            "x");
}

TEST_F(Win32FilesTest, AFolderIsNoLog) {
  EXPECT_FALSE(files.appendExclusive(folder.path(), prefix, Bytes{'x'}));
}

TEST_F(Win32FilesTest, FoldersAreMadeOnceAndFoundWritable) {
  const auto logs = folder.path() / "LogFile";
  EXPECT_TRUE(files.createDirectory(logs));
  EXPECT_TRUE(files.createDirectory(logs));  // already there
  EXPECT_TRUE(files.isWritableDirectory(logs));
  EXPECT_TRUE(std::filesystem::is_empty(logs));  // the probe left nothing behind
  EXPECT_FALSE(files.createDirectory(folder.path() / "missing" / "deeper"));
  EXPECT_FALSE(files.isWritableDirectory(folder.path() / "missing"));
  std::ofstream(folder.path() / "plain") << "x";
  EXPECT_FALSE(files.createDirectory(folder.path() / "plain"));
}

}  // namespace
}  // namespace veltrana::platform

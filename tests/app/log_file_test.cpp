#include <gtest/gtest.h>

#include "app/log_folder.h"
#include "viewer_fixture.h"

namespace veltrana::testing {
namespace {

TEST(LogFileNameTest, FullYearAndTwoDigitFields) {
  struct Case {
    int year, month, day, hour, minute, second;
    std::u16string expected;
  };
  const Case cases[] = {
      {2026, 1, 5, 9, 7, 3, u"2026_01_05_09_07_03"},
      {2026, 11, 30, 23, 59, 10, u"2026_11_30_23_59_10"},
      {1999, 12, 31, 0, 0, 0, u"1999_12_31_00_00_00"},
      {10000, 10, 10, 10, 10, 10, u"10000_10_10_10_10_10"},
      {987, 2, 9, 1, 1, 59, u"987_02_09_01_01_59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ViewerDialog::buildLogFileName(c.year, c.month, c.day, c.hour, c.minute, c.second),
              c.expected);
  }
}

TEST(LogFileNameTest, InitialisationFixesFoldersAndPathFromTheExecutable) {
  struct Case {
    std::filesystem::path exe;
    std::filesystem::path folder;
  };
  // Far longer than any fixed path buffer.
  const std::filesystem::path deep =
      "/opt/" + std::string(150, 'd') + "/" + std::string(120, 'e') + "/bin";
  const Case cases[] = {
      {"/opt/veltrana/veltrana", "/opt/veltrana"},
      {"/media/card/gps2", "/media/card"},
      {deep / "veltrana", deep},
  };
  for (const Case& c : cases) {
    ViewerFixture fixture;
    fixture.system.setExecutablePath(c.exe);
    fixture.system.setLocalTime({2026, 1, 5, 9, 7, 3});
    ViewerDialog& dialog = fixture.open();
    EXPECT_EQ(dialog.exeFolder, c.folder);
    EXPECT_EQ(dialog.logFolder, c.folder / "LogFile");
    EXPECT_EQ(dialog.logFilePath, c.folder / "LogFile" / "2026_01_05_09_07_03.txt");
    EXPECT_EQ(dialog.currentPage, Initial);
    EXPECT_EQ(dialog.previousPage, Initial);
    EXPECT_EQ(dialog.display().notConnected, 1);
    EXPECT_EQ(dialog.display().shownStatus, 0);
  }
}

TEST(LogFolderTest, BesideTheProgramWhenWritableElseTheStateFolder) {
  struct Case {
    const char* name;
    bool besideRefused;
    bool besideReadOnly;
    const char* xdgStateHome;
    const char* home;
    std::filesystem::path expected;
  };
  const std::filesystem::path exe = "/usr/local/bin";
  const Case cases[] = {
      {"writable beside", false, false, "/state", "/home/u", exe / "LogFile"},
      {"cannot be made", true, false, "/state", "/home/u", "/state/veltrana/LogFile"},
      {"made but read-only", false, true, "/state", "/home/u", "/state/veltrana/LogFile"},
      {"no XDG_STATE_HOME", true, false, nullptr, "/home/u",
       "/home/u/.local/state/veltrana/LogFile"},
      {"relative XDG_STATE_HOME", true, false, "state", "/home/u",
       "/home/u/.local/state/veltrana/LogFile"},
      {"nowhere else to go", true, false, nullptr, nullptr, exe / "LogFile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFiles files;
    if (c.besideRefused) files.refused.insert(exe / "LogFile");
    if (c.besideReadOnly) files.readOnly.insert(exe / "LogFile");
    EXPECT_EQ(chooseLogFolder(exe, files, c.xdgStateHome, c.home), c.expected);
    if (c.expected != exe / "LogFile") {
      ASSERT_FALSE(files.created.empty());
      EXPECT_EQ(files.created.back(), c.expected);  // made, with every folder above it
    }
  }
}

TEST(LogFolderTest, RealFoldersAreMadeWithTheirParents) {
  TempFolder scratch;
  struct RealFiles : ScriptedFiles {
    bool createDirectory(const std::filesystem::path& path) override {
      std::error_code error;
      std::filesystem::create_directory(path, error);
      return std::filesystem::is_directory(path);
    }
  } files;
  const auto target = scratch.path() / "a" / "b" / "veltrana" / "LogFile";
  EXPECT_TRUE(createFolders(files, target));
  EXPECT_TRUE(std::filesystem::is_directory(target));
}

}  // namespace
}  // namespace veltrana::testing

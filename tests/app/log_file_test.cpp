/*
 * Checks how the log file gets its name and its folder. The name is built from the local time, and
 * the folder is either LogFile beside the program or LogFile under the user's own folder.
 * chooseLogFolder() is tried directly against files held in memory, while the other folder tests
 * open a whole dialog on a fixture and read the paths it settled on. In those the executable path,
 * the clock and the user folder have to be set before open().
 */
#include <gtest/gtest.h>

#include <string>

#include "app/log_folder.h"
#include "viewer_fixture.h"

namespace veltrana::testing {
namespace {

using enum PageState;

TEST(LogFileNameTest, FullYearAndTwoDigitFields) {
  struct Case {
    int year, month, day, hour, minute, second;
    std::u16string expected;
  };
  // The year is written as it stands, 10000 with five digits and 987 with three, while the other
  // fields are padded to two: month 2 gives "02".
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
    // The paths are settled while the dialog opens, so each case needs its own fixture.
    ViewerFixture fixture;
    fixture.system.setExecutablePath(c.exe);
    fixture.system.setLocalTime({2026, 1, 5, 9, 7, 3});
    ViewerDialog& dialog = fixture.open();
    EXPECT_EQ(dialog.exeFolder, c.folder);
    EXPECT_EQ(dialog.logFolder, c.folder / "LogFile");
    EXPECT_EQ(dialog.logFilePath, c.folder / "LogFile" / "2026_01_05_09_07_03.txt");
    EXPECT_EQ(dialog.currentPage, Initial);
    EXPECT_EQ(dialog.previousPage, Initial);
    EXPECT_EQ(dialog.display().showing, Showing::NotConnected);
    EXPECT_EQ(dialog.display().shownStatus, 0);
  }
}

TEST(LogFolderTest, BesideTheProgramWhenWritableElseTheUsersFolder) {
  // Absolute on either system: Windows wants a drive.
#if defined(_WIN32)
  const std::filesystem::path root = "C:/";
#else
  const std::filesystem::path root = "/";
#endif
  struct Case {
    const char* name;
    bool installed;
    bool besideRefused;
    bool besideReadOnly;
    std::filesystem::path userFolder;
    std::filesystem::path expected;
  };
  const std::filesystem::path exe = root / "usr/local/bin";
  const std::filesystem::path user = root / "users/u/AppData/Local/Veltrana";
  // A refused or read-only folder beside the program sends the log to userFolder. With an empty
  // userFolder the answer is the folder beside, even though it was refused. An installed copy goes
  // to the user's folder even where the one beside is writable.
  const Case cases[] = {
      {"writable beside", false, false, false, user, exe / "LogFile"},
      {"cannot be made", false, true, false, user, user / "LogFile"},
      {"made but read-only", false, false, true, user, user / "LogFile"},
      {"nowhere else to go", false, true, false, {}, exe / "LogFile"},
      {"installed, writable beside (root)", true, false, false, user, user / "LogFile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemoryFiles files;
    if (c.besideRefused) files.refuseFolder(exe / "LogFile");
    if (c.besideReadOnly) files.setFolderReadOnly(exe / "LogFile");
    EXPECT_EQ(chooseLogFolder(exe, c.installed, files, c.userFolder), c.expected);
    if (c.expected != exe / "LogFile") {
      ASSERT_FALSE(files.foldersMade().empty());
      EXPECT_EQ(files.foldersMade().back(), c.expected);  // made, with every folder above it
    }
  }
}

TEST(LogFolderTest, InstalledCopyReadsSharedPagesAndLogsToTheUsersFolder) {
  struct Case {
    const char* name;
    std::filesystem::path exe;    // under the scratch folder
    std::filesystem::path pages;  // where the pictures are written
    bool installed;
  };
  // The first and third rows share the executable's path; where the pictures lie makes the
  // difference. Pages in usr/share/veltrana send the log to state/veltrana/LogFile, pages in
  // usr/bin keep it in usr/bin/LogFile.
  const Case cases[] = {
      {"installed", "usr/bin/veltrana", "usr/share/veltrana", true},
      {"build or unpacked folder", "build/veltrana", "build", false},
      {"both: the pages beside win", "usr/bin/veltrana", "usr/bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerFixture fixture;
    const auto root = fixture.folder.path();
    const auto exe = root / c.exe;
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::create_directories(root / c.pages);
    for (const char* page : {"MainPage.bmp", "Details.bmp", "Info.bmp"}) {
      // All three pictures get the info colour, where the fixture's own main page has kMainColour,
      // so seeing it after the first paint shows that the main page was read from c.pages.
      writeSolidBmp(root / c.pages / page, 240, 320, kInfoColour);
    }
    fixture.system.setExecutablePath(exe);
    fixture.system.setUserStateFolder(root / "state" / "veltrana");
    ViewerDialog& dialog = fixture.open();

    EXPECT_EQ(dialog.pageFolder, root / c.pages);
    const auto logs =
        c.installed ? root / "state" / "veltrana" / "LogFile" : exe.parent_path() / "LogFile";
    EXPECT_EQ(dialog.logFolder, logs);
    dialog.paintPage();
    EXPECT_EQ(fixture.shownPage(), kInfoColour);
  }
}

}  // namespace
}  // namespace veltrana::testing

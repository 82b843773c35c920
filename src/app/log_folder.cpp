/*
 * Probes the file system for the folder that holds the page pictures and for a folder to log in.
 * The main page's picture alone decides which data folder is taken.
 */
#include "app/log_folder.h"

#include "app/page_layout.h"

namespace veltrana {

ProgramLayout findProgramLayout(const std::filesystem::path& exeFolder, platform::Files& files) {
  if (files.identify(exeFolder / kMainPageFile)) return {exeFolder, false};
  // Normalised as text, without asking the disk: /opt/bin gives /opt/share/veltrana.
  const auto shared = (exeFolder / ".." / "share" / "veltrana").lexically_normal();
  if (files.identify(shared / kMainPageFile)) return {shared, true};
  // Neither: the pages are missing, which the paint reports, beside the program.
  return {exeFolder, false};
}

std::filesystem::path chooseLogFolder(const std::filesystem::path& exeFolder, bool installed,
                                      platform::Files& files,
                                      const std::filesystem::path& userStateFolder) {
  auto beside = exeFolder / kLogFolderName;
  // The tests run left to right: an installed copy creates nothing here, and the folder must exist
  // before it is tested for writing.
  if (!installed && files.createDirectories(beside) && files.isWritableDirectory(beside)) {
    return beside;
  }
  if (userStateFolder.empty()) {
    files.createDirectories(beside);
    return beside;
  }
  auto fallback = userStateFolder / kLogFolderName;
  files.createDirectories(fallback);
  return fallback;
}

}  // namespace veltrana

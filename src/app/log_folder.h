#pragma once
#include <filesystem>

#include "platform/files.h"

namespace veltrana {

// Where the program's own files are: beside the executable in a build or
// unpacked folder, or in ../share/veltrana for an installed copy.
struct ProgramLayout {
  std::filesystem::path dataFolder;  // page pictures and icons
  bool installed = false;
};
ProgramLayout findProgramLayout(const std::filesystem::path& exeFolder, platform::Files& files);

// An installed copy logs to "LogFile" in the user's state folder (the system
// role's), even when it could write beside itself (as root). Any other copy
// logs to "LogFile" beside the executable, or to the user's folder when that
// cannot be made and written. An empty user folder leaves only the one beside.
std::filesystem::path chooseLogFolder(const std::filesystem::path& exeFolder, bool installed,
                                      platform::Files& files,
                                      const std::filesystem::path& userStateFolder);

}  // namespace veltrana

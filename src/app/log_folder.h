#pragma once
#include <filesystem>

#include "platform/files.h"

namespace veltrana {

// "LogFile" beside the executable when it can be made and written there (an
// installed copy usually cannot); otherwise $XDG_STATE_HOME/veltrana/LogFile,
// with ~/.local/state standing in for an unset or relative XDG_STATE_HOME.
// Null pointers stand for unset variables.
std::filesystem::path chooseLogFolder(const std::filesystem::path& exeFolder,
                                      platform::Files& files, const char* xdgStateHome,
                                      const char* home);

// Makes path and every missing folder above it. True when it exists at the end.
bool createFolders(platform::Files& files, const std::filesystem::path& path);

}  // namespace veltrana

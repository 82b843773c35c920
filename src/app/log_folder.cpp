#include "app/log_folder.h"

#include "app/page_layout.h"

namespace veltrana {

bool createFolders(platform::Files& files, const std::filesystem::path& path) {
  std::filesystem::path partial;
  bool made = false;
  for (const auto& part : path) {
    partial /= part;
    if (part == partial.root_path() || part.empty()) continue;
    made = files.createDirectory(partial);
  }
  return made;
}

namespace {

std::filesystem::path stateHome(const char* xdgStateHome, const char* home) {
  if (xdgStateHome != nullptr && std::filesystem::path(xdgStateHome).is_absolute()) {
    return xdgStateHome;
  }
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".local" / "state";
  return {};
}

}  // namespace

ProgramLayout findProgramLayout(const std::filesystem::path& exeFolder, platform::Files& files) {
  if (files.identify(exeFolder / kMainPageFile)) return {exeFolder, false};
  const auto shared = (exeFolder / ".." / "share" / "veltrana").lexically_normal();
  if (files.identify(shared / kMainPageFile)) return {shared, true};
  // Neither: the pages are missing, which the paint reports, beside the program.
  return {exeFolder, false};
}

std::filesystem::path chooseLogFolder(const std::filesystem::path& exeFolder, bool installed,
                                      platform::Files& files, const char* xdgStateHome,
                                      const char* home) {
  auto beside = exeFolder / kLogFolderName;
  if (!installed && files.createDirectory(beside) && files.isWritableDirectory(beside)) {
    return beside;
  }
  const auto state = stateHome(xdgStateHome, home);
  if (state.empty()) {
    files.createDirectory(beside);
    return beside;
  }
  auto fallback = state / "veltrana" / kLogFolderName;
  createFolders(files, fallback);
  return fallback;
}

}  // namespace veltrana

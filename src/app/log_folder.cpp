#include "app/log_folder.h"

#include "app/page_layout.h"

namespace veltrana {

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
  if (!installed && files.createDirectories(beside) && files.isWritableDirectory(beside)) {
    return beside;
  }
  const auto state = stateHome(xdgStateHome, home);
  if (state.empty()) {
    files.createDirectories(beside);
    return beside;
  }
  auto fallback = state / "veltrana" / kLogFolderName;
  files.createDirectories(fallback);
  return fallback;
}

}  // namespace veltrana

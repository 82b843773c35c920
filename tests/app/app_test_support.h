#pragma once
// Doubles and fixtures shared by the viewer's tests.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/viewer_dialog.h"
#include "platform/clock.h"
#include "platform/drawing.h"
#include "platform/sdl/headless_framework.h"
#include "platform/system.h"
#include "platform/testing/memory_files.h"
#include "temp_folder.h"

namespace veltrana::testing {

// Writes a 24-bit BMP of one colour.
void writeSolidBmp(const std::filesystem::path& file, int width, int height,
                   platform::Colour colour);

class TestSystem : public platform::System {
 public:
  platform::OsVersion osVersion() override { return {5, 2}; }
  std::filesystem::path executablePath() override;
  platform::LocalTime localTime() override;
  void setExecutablePath(std::filesystem::path path);
  void setLocalTime(platform::LocalTime time);

 private:
  std::mutex mutex_;
  std::filesystem::path exe_ = "/opt/veltrana/veltrana";
  platform::LocalTime time_{2026, 1, 5, 9, 7, 3};
};

// Folders exist only as the test says; every folder made is recorded.
class ScriptedFiles : public platform::MemoryFiles {
 public:
  bool createDirectory(const std::filesystem::path& path) override;
  bool isWritableDirectory(const std::filesystem::path& path) override;

  std::set<std::filesystem::path> refused;     // cannot be made
  std::set<std::filesystem::path> readOnly;    // can be made, not written
  std::vector<std::filesystem::path> created;  // in order
};

// Every sleep lasts until the sleeper is asked to stop or the test ends the
// sleeps under way; the periods asked for are recorded.
class HoldingClock : public platform::Clock {
 public:
  bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop = {}) override;
  std::vector<std::chrono::milliseconds> sleeps() const;
  // The sleeps under way end as if their time were up.
  void endSleeps();

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any woken_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::uint64_t ended_ = 0;
};

// Counts of pixels of exactly one colour inside a box (right, bottom outside).
int countPixels(const platform::Bitmap& bitmap, const platform::TextRect& box,
                platform::Colour colour);

}  // namespace veltrana::testing

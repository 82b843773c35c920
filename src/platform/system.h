#pragma once
// Facts about the machine and the running program.
#include <cstdint>
#include <filesystem>

namespace veltrana::platform {

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};

struct LocalTime {
  int year = 0;   // full year, e.g. 2026
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class System {
 public:
  virtual ~System() = default;
  virtual OsVersion osVersion() = 0;
  virtual std::filesystem::path executablePath() = 0;
  virtual LocalTime localTime() = 0;
  // The user's own folder for what the program keeps of its runs, where it
  // logs when it cannot write beside itself; empty when the system names none.
  virtual std::filesystem::path userStateFolder() = 0;
};

}  // namespace veltrana::platform

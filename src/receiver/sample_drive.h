#pragma once
// A believable drive at 1 Hz as NMEA 0183 (GGA, RMC, GSA, GSV), deterministic,
// so the bundled sample can be made again byte for byte and the demo's
// receiver plays the same drive. With gnss it is a receiver of today instead:
// GPS, GLONASS, Galileo and BeiDou in NMEA 4.11, with system and signal IDs,
// VTG and ZDA.
#include <chrono>
#include <string>
#include <vector>

namespace veltrana {

// The sentences of one second, each with its checksum and without CR LF.
using TrackEpoch = std::vector<std::string>;

class SampleDrive {
 public:
  struct Fix {
    int secondOfDay = 0;
    double latitude = 0.0;   // degrees, north positive
    double longitude = 0.0;  // degrees, east positive
    double speed = 0.0;      // m/s
    double course = 0.0;     // degrees from true north
    double altitude = 0.0;   // metres
  };

  explicit SampleDrive(bool gnss = false);

  // The next second of the drive, which goes on for ever.
  TrackEpoch next();

 private:
  bool gnss_;
  int t_ = 0;
  std::chrono::year_month_day day_;
  Fix fix_;
};

}  // namespace veltrana

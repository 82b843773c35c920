// A receiver of today (GPS, GLONASS, Galileo, BeiDou in NMEA 4.11, made by
// make-track) decoded by us (nmea-read --json) and by a real gpsd that reads
// the same stream from nmea-sim's pseudo-terminal: the fix, time, position,
// motion, DOPs and sky must agree.
//
// How the skies are compared: gpsd 3.22 keeps one GSV group per talker, so a
// second signal's group (GPS L5) replaces the first one's satellites, and it
// drops the system ID of NMEA 4.10 GSA, so Galileo and BeiDou are never
// "used". We count satellites, not signals. So every satellite gpsd lists
// must be ours with the same elevation and azimuth, "used" must agree for GPS
// and GLONASS, and our counts are checked against what the stream says.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child.h"
#include "gpsd_kit.h"
#include "pty_kit.h"
#include "temp_folder.h"

namespace veltrana::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::uint32_t kPtyRate = 38400;

// Our decoded state per time: the last object printed for it is its whole epoch.
std::map<std::string, Json> oursByTime(const fs::path& track) {
  Child reader({NMEA_READ_PATH, "--json", track.string()});
  std::map<std::string, Json> byTime;
  for (const auto& line : reader.readAllLines(30s)) {
    Json object = Json::parse(line);
    if (object.contains("time")) byTime[object["time"].get<std::string>()] = object;
  }
  EXPECT_EQ(reader.waitForEnd(), 0);
  return byTime;
}

// gpsd's own number for one of our satellites.
std::pair<int, int> gpsdId(const std::string& system, int id) {
  if (system == "GL") return {6, id - 64};
  if (system == "GA") return {2, id};
  if (system == "GB") return {3, id};
  if (system == "SB") return {1, id};
  return {0, id};
}

struct GpsdEpoch {
  Json tpv;  // the last, fullest TPV of a time
  Json sky;  // the fullest SKY that followed it
};

std::map<std::string, GpsdEpoch> gpsdByTime(GpsPipe& pipe, std::chrono::seconds during) {
  std::map<std::string, GpsdEpoch> byTime;
  std::string time;
  const auto end = std::chrono::steady_clock::now() + during;
  while (std::chrono::steady_clock::now() < end) {
    const auto line = pipe.nextLine(1s);
    if (!line || line->empty() || (*line)[0] != '{') continue;
    const Json report = Json::parse(*line);
    const std::string kind = report.value("class", "");
    if (kind == "TPV" && report.contains("time") && report.value("mode", 0) >= 2) {
      // gpsd always writes milliseconds; we only when there are some.
      time = report["time"].get<std::string>();
      if (time.ends_with(".000Z")) time = time.substr(0, time.size() - 5) + "Z";
      byTime[time].tpv = report;
    } else if (kind == "SKY" && !time.empty() && report.contains("hdop")) {
      Json& sky = byTime[time].sky;
      if (sky.is_null() || report.value("nSat", 0) >= sky.value("nSat", 0)) sky = report;
    }
  }
  return byTime;
}

TEST(GnssAgainstGpsd, FixTimeMotionDopsAndSkyAgree) {
  VELTRANA_REQUIRE_GPSD();
  TempFolder folder("gnss-gpsd");
  const fs::path track = folder.path() / "gnss.nmea";
  {
    Child maker({MAKE_TRACK_PATH, "25", "--gnss"},
                ChildOptions{.out = Sink::File, .outFile = track});
    ASSERT_EQ(maker.waitForEnd(), 0);
  }
  const auto ours = oursByTime(track);
  ASSERT_EQ(ours.size(), 25u);

  SimulatedReceiver receiver(NMEA_SIM_PATH, kPtyRate, track.string(), {"--rate", "4"});
  ASSERT_FALSE(receiver.path().empty());
  RealGpsd gpsd(receiver.path());
  ASSERT_TRUE(gpsd.running());
  GpsPipe pipe(gpsd, "-w");
  const auto theirs = gpsdByTime(pipe, 8s);

  int compared = 0;
  for (const auto& [time, gpsdEpoch] : theirs) {
    const auto found = ours.find(time);
    if (found == ours.end() || gpsdEpoch.sky.is_null()) continue;
    SCOPED_TRACE(time);
    const Json& our = found->second;
    const Json& tpv = gpsdEpoch.tpv;
    ++compared;
    EXPECT_EQ(our["mode"], tpv["mode"]);
    EXPECT_NEAR(our["lat"].get<double>(), tpv["lat"].get<double>(), 1e-8);
    EXPECT_NEAR(our["lon"].get<double>(), tpv["lon"].get<double>(), 1e-8);
    EXPECT_NEAR(our["alt"].get<double>(), tpv["altMSL"].get<double>(), 1e-6);
    EXPECT_NEAR(our["speed"].get<double>(), tpv["speed"].get<double>(), 1e-3);
    EXPECT_NEAR(our["track"].get<double>(), tpv["track"].get<double>(), 1e-6);
    const Json& sky = gpsdEpoch.sky;
    for (const char* dop : {"hdop", "pdop", "vdop"}) {
      EXPECT_NEAR(our[dop].get<double>(), sky[dop].get<double>(), 1e-6) << dop;
    }
    // The stream names 21 satellites of four systems, 16 of them used.
    EXPECT_EQ(our["visible"], 21);
    EXPECT_EQ(our["used"], 16);
    std::map<std::pair<int, int>, Json> ourSky;
    for (const Json& satellite : our["satellites"]) {
      ourSky[gpsdId(satellite["system"], satellite["id"])] = satellite;
    }
    EXPECT_EQ(ourSky.size(), 21u) << "GPS 27 and BeiDou 27 are two, GPS on L1 and L5 is one";
    for (const Json& satellite : sky["satellites"]) {
      const std::pair<int, int> id{satellite["gnssid"], satellite["svid"]};
      SCOPED_TRACE("gnssid " + std::to_string(id.first) + " svid " + std::to_string(id.second));
      const auto mine = ourSky.find(id);
      ASSERT_NE(mine, ourSky.end());
      EXPECT_EQ(mine->second["el"].get<double>(), satellite["el"].get<double>());
      EXPECT_EQ(mine->second["az"].get<double>(), satellite["az"].get<double>());
      if (id.first == 0 || id.first == 6) {
        EXPECT_EQ(mine->second["used"], satellite["used"]);
      }
    }
  }
  EXPECT_GE(compared, 5) << "gpsd reported too few epochs to compare";
}

}  // namespace
}  // namespace veltrana::testing

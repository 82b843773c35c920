#include "receiver/sample_drive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "receiver/checksum.h"

namespace veltrana {

namespace {

constexpr double kMetresPerDegree = 111320.0;
constexpr double kKnotsPerMetrePerSecond = 1.0 / 0.514444;

using Fix = SampleDrive::Fix;

struct Satellite {
  int prn;
  int elevation;
  int azimuth;
  int snr;
};

constexpr int kSecondsPerDay = 24 * 60 * 60;

// ddmmyy, as RMC writes it.
std::string dateText(const std::chrono::year_month_day& day) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u%02u%02d", static_cast<unsigned>(day.day()),
                static_cast<unsigned>(day.month()), static_cast<int>(day.year()) % 100);
  return text;
}

std::string timeText(int secondOfDay) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d.00", secondOfDay / 3600, secondOfDay / 60 % 60,
                secondOfDay % 60);
  return text;
}

// ddmm.mmmm,H or dddmm.mmmm,H
std::string coordinateText(double degrees, int degreeDigits, char positive, char negative) {
  const double magnitude = std::fabs(degrees);
  int whole = static_cast<int>(magnitude);
  double minutes = (magnitude - whole) * 60.0;
  if (minutes >= 59.99995) {  // would print as 60.0000
    ++whole;
    minutes = 0.0;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%0*d%07.4f,%c", degreeDigits, whole, minutes,
                degrees < 0 ? negative : positive);
  return text;
}

std::string gga(const Fix& fix, int satellitesUsed, const std::string& talker = "GP") {
  char rest[128];
  std::snprintf(rest, sizeof rest, ",1,%02d,0.9,%.1f,M,47.2,M,,", satellitesUsed, fix.altitude);
  return withChecksum(talker + "GGA," + timeText(fix.secondOfDay) + "," +
                      coordinateText(fix.latitude, 2, 'N', 'S') + "," +
                      coordinateText(fix.longitude, 3, 'E', 'W') + rest);
}

// NMEA 4.10 adds the navigational status after the mode ("V": no warning).
std::string rmc(const Fix& fix, const std::string& date, const std::string& talker = "GP",
                const std::string& tail = ",2.1,E,A") {
  char motion[96];
  std::snprintf(motion, sizeof motion, ",%.1f,%.1f,", fix.speed * kKnotsPerMetrePerSecond,
                fix.course);
  return withChecksum(talker + "RMC," + timeText(fix.secondOfDay) + ",A," +
                      coordinateText(fix.latitude, 2, 'N', 'S') + "," +
                      coordinateText(fix.longitude, 3, 'E', 'W') + motion + date + tail);
}

std::string vtg(const Fix& fix) {
  char body[96];
  std::snprintf(body, sizeof body, "GNVTG,%.1f,T,,M,%.1f,N,%.1f,K,A", fix.course,
                fix.speed * kKnotsPerMetrePerSecond, fix.speed * 3.6);
  return withChecksum(body);
}

std::string zda(const Fix& fix, const std::chrono::year_month_day& day) {
  char body[96];
  std::snprintf(body, sizeof body, "GNZDA,%s,%02u,%02u,%04d,00,00",
                timeText(fix.secondOfDay).c_str(), static_cast<unsigned>(day.day()),
                static_cast<unsigned>(day.month()), static_cast<int>(day.year()));
  return withChecksum(body);
}

// systemId: NMEA 4.10's last field, when not empty.
std::string gsa(const std::vector<Satellite>& used, const std::string& talker = "GP",
                const std::string& systemId = "") {
  std::string body = talker + "GSA,A,3";
  for (std::size_t slot = 0; slot < 12; ++slot) {
    char prn[8] = "";
    if (slot < used.size()) std::snprintf(prn, sizeof prn, "%02d", used[slot].prn);
    body += ",";
    body += prn;
  }
  return withChecksum(body + ",1.6,0.9,1.3" + (systemId.empty() ? "" : "," + systemId));
}

// signal: NMEA 4.10's signal ID, when not empty.
std::vector<std::string> gsv(const std::vector<Satellite>& inView, const std::string& talker = "GP",
                             const std::string& signal = "") {
  std::vector<std::string> sentences;
  const std::size_t count = (inView.size() + 3) / 4;
  for (std::size_t message = 0; message < count; ++message) {
    char head[80];
    std::snprintf(head, sizeof head, "%sGSV,%zu,%zu,%02zu", talker.c_str(), count, message + 1,
                  inView.size());
    std::string body = head;
    for (std::size_t i = message * 4; i < std::min(inView.size(), message * 4 + 4); ++i) {
      char satellite[64];
      std::snprintf(satellite, sizeof satellite, ",%02d,%02d,%03d,%02d", inView[i].prn,
                    inView[i].elevation, inView[i].azimuth, inView[i].snr);
      body += satellite;
    }
    if (!signal.empty()) body += "," + signal;
    sentences.push_back(withChecksum(body));
  }
  return sentences;
}

// A town drive: pull away, cruise with gentle bends, a stop at a junction, a
// turn, and cruise again.
double targetSpeed(int t) {
  if (t < 20) return t * 0.6;
  if (t >= 120 && t < 135) return 0.0;  // waiting at the junction
  if (t >= 135 && t < 150) return (t - 135) * 0.8;
  return 12.0 + 2.0 * std::sin(t / 23.0);
}

double turnRate(int t) {                // degrees per second
  if (t >= 136 && t < 146) return 9.0;  // right turn out of the junction
  return 1.5 * std::sin(t / 17.0);
}

// The sky drifts the same way for every system.
std::vector<Satellite> drifted(std::vector<Satellite> sats, int t) {
  for (std::size_t i = 0; i < sats.size(); ++i) {
    // Slow drift in azimuth and a little flicker in signal strength.
    sats[i].azimuth = (sats[i].azimuth + t / 30) % 360;
    sats[i].snr += static_cast<int>(std::lround(2.0 * std::sin(t / 7.0 + static_cast<double>(i))));
  }
  return sats;
}

std::vector<Satellite> satellitesAt(int t) {
  return drifted({{2, 61, 45, 44},
                  {5, 33, 102, 41},
                  {7, 18, 315, 36},
                  {9, 72, 211, 46},
                  {13, 25, 160, 39},
                  {16, 48, 270, 43},
                  {20, 9, 20, 31},
                  {23, 40, 75, 42},
                  {27, 14, 240, 33},
                  {30, 55, 130, 45}},
                 t);
}

// GLONASS numbers 65-96, Galileo and BeiDou their own; BeiDou 27 beside GPS 27.
std::vector<Satellite> glonassAt(int t) {
  return drifted({{65, 52, 300, 40}, {66, 21, 10, 33}, {72, 38, 150, 38}, {81, 11, 220, 28}}, t);
}
std::vector<Satellite> galileoAt(int t) {
  return drifted({{4, 44, 80, 41}, {11, 67, 190, 45}, {19, 15, 330, 30}, {24, 29, 250, 36}}, t);
}
std::vector<Satellite> beidouAt(int t) {
  return drifted({{6, 58, 120, 39}, {16, 25, 35, 34}, {27, 33, 280, 37}}, t);
}

std::vector<Satellite> firstOf(const std::vector<Satellite>& sats, std::size_t count) {
  return {sats.begin(), sats.begin() + static_cast<std::ptrdiff_t>(std::min(count, sats.size()))};
}

void add(TrackEpoch& epoch, std::string sentence) { epoch.push_back(std::move(sentence)); }
void add(TrackEpoch& epoch, const std::vector<std::string>& sentences) {
  epoch.insert(epoch.end(), sentences.begin(), sentences.end());
}

// One epoch of a GPS-only receiver of old, as the sample holds it.
TrackEpoch gpsEpoch(const Fix& fix, const std::string& date, int t) {
  TrackEpoch epoch;
  const auto sats = satellitesAt(t);
  const auto used = firstOf(sats, 8);
  add(epoch, gga(fix, static_cast<int>(used.size())));
  add(epoch, rmc(fix, date));
  add(epoch, gsa(used));
  add(epoch, gsv(sats));
  return epoch;
}

// One epoch of a four-system receiver: a GSA per system, GPS seen on L1 and
// L5 (signal IDs 1 and 8), Galileo on E1 (7), the rest on their first signal.
TrackEpoch gnssEpoch(const Fix& fix, const std::string& date,
                     const std::chrono::year_month_day& day, int t) {
  TrackEpoch epoch;
  const auto gps = satellitesAt(t);
  const auto glonass = glonassAt(t);
  const auto galileo = galileoAt(t);
  const auto beidou = beidouAt(t);
  add(epoch, rmc(fix, date, "GN", ",,,A,V"));
  add(epoch, vtg(fix));
  add(epoch, gga(fix, 8 + 3 + 3 + 2, "GN"));
  add(epoch, gsa(firstOf(gps, 8), "GN", "1"));
  add(epoch, gsa(firstOf(glonass, 3), "GN", "2"));
  add(epoch, gsa(firstOf(galileo, 3), "GN", "3"));
  add(epoch, gsa(firstOf(beidou, 2), "GN", "4"));
  add(epoch, gsv(gps, "GP", "1"));
  auto onL5 = firstOf(gps, 4);
  for (auto& satellite : onL5) satellite.snr -= 3;
  add(epoch, gsv(onL5, "GP", "8"));
  add(epoch, gsv(glonass, "GL", "1"));
  add(epoch, gsv(galileo, "GA", "7"));
  add(epoch, gsv(beidou, "GB", "1"));
  add(epoch, zda(fix, day));
  return epoch;
}

}  // namespace

SampleDrive::SampleDrive(bool gnss)
    : gnss_(gnss),
      day_(std::chrono::year{2026} / std::chrono::May / 14),
      fix_{9 * 3600 + 30 * 60, 52.09071, 5.12168, 0.0, 68.0, 4.0} {}

TrackEpoch SampleDrive::next() {
  Fix& fix = fix_;
  // A long drive goes on past midnight into the next day.
  if (fix.secondOfDay == kSecondsPerDay) {
    fix.secondOfDay = 0;
    day_ = std::chrono::sys_days{day_} + std::chrono::days{1};
  }
  const std::string date = dateText(day_);
  TrackEpoch epoch = gnss_ ? gnssEpoch(fix, date, day_, t_) : gpsEpoch(fix, date, t_);

  // Move on by one second at the speed and course just reported.
  const double heading = fix.course * std::numbers::pi / 180.0;
  fix.latitude += fix.speed * std::cos(heading) / kMetresPerDegree;
  fix.longitude += fix.speed * std::sin(heading) /
                   (kMetresPerDegree * std::cos(fix.latitude * std::numbers::pi / 180.0));
  fix.speed = targetSpeed(t_ + 1);
  fix.course = std::fmod(fix.course + turnRate(t_ + 1) + 360.0, 360.0);
  fix.altitude = 4.0 + 1.5 * std::sin(t_ / 40.0);
  ++fix.secondOfDay;
  ++t_;
  return epoch;
}

}  // namespace veltrana

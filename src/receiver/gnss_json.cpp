/*
 * Builds one ordered JSON object from an epoch, so keys come out in the order they are added here.
 * Optional values pass through one helper that leaves the key out when there is no value, while
 * mode, counts and satellites depend on the epoch having a number above 0.
 */
#include "receiver/gnss_json.h"

#include "receiver/track_export.h"

namespace veltrana {
namespace {

template <typename T>
void putIfKnown(nlohmann::ordered_json& object, const char* name, const std::optional<T>& value) {
  if (value) object[name] = *value;
}

}  // namespace

nlohmann::ordered_json gnssJson(const GnssEpoch& epoch) {
  // Made an object at once, so an epoch with nothing known gives {} and not null.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  if (epoch.time) object["time"] = isoTime(*epoch.time);
  putIfKnown(object, "lat", epoch.latitude);
  putIfKnown(object, "lon", epoch.longitude);
  putIfKnown(object, "alt", epoch.altitude);
  putIfKnown(object, "speed", epoch.speed);
  putIfKnown(object, "track", epoch.course);
  if (epoch.number > 0) {
    object["mode"] = epoch.modeNumber();
    if (const std::string_view fix = fixName(epoch.fixKind); !fix.empty()) object["fix"] = fix;
  }
  putIfKnown(object, "hdop", epoch.hdop);
  putIfKnown(object, "pdop", epoch.pdop);
  putIfKnown(object, "vdop", epoch.vdop);
  putIfKnown(object, "geoidSep", epoch.geoidSeparation);
  if (epoch.number > 0) {
    // The receiver's own count wins: with 8 reported and 7 counted, this gives 8.
    object["used"] = epoch.reportedUsed.value_or(epoch.used);
    object["visible"] = epoch.visible;
  }
  nlohmann::ordered_json satellites = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < epoch.satelliteCount; ++i) {
    const Satellite& satellite = epoch.satellites[i];
    nlohmann::ordered_json entry;
    entry["system"] = systemCode(satellite.system);
    entry["id"] = satellite.id;
    putIfKnown(entry, "el", satellite.elevation);
    putIfKnown(entry, "az", satellite.azimuth);
    putIfKnown(entry, "snr", satellite.snr);
    entry["used"] = satellite.used;
    satellites.push_back(std::move(entry));
  }
  // A numbered epoch without satellites still gets an empty array.
  if (epoch.number > 0) object["satellites"] = std::move(satellites);
  return object;
}

}  // namespace veltrana

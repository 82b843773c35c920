#pragma once
// One epoch as a JSON object in SI units, shaped the way scripts written for
// gpsd expect: a value not known is left out, never 0.
#include <nlohmann/json.hpp>

#include "receiver/gnss_epoch.h"

namespace veltrana {

// time (ISO 8601 UTC), lat, lon, alt (m above sea level), speed (m/s), track
// (degrees true), mode (1 no fix, 2, 3), fix (none, 2d, 3d, dgps, pps),
// hdop, pdop, vdop, used, visible, and satellites: [{system, id, el, az,
// snr, used}].
nlohmann::ordered_json gnssJson(const GnssEpoch& epoch);

}  // namespace veltrana

#pragma once
// The headless front's one line per refresh: what the page shows, as fields
// that scripts read.
#include <string>

#include "app/viewer_dialog.h"
#include "platform/system.h"

namespace veltrana {

// port= baud= link= status= lat= lon= fix= used= visible= time= alt= speed=
// course= hdop= colour=green|red text=position|not-connected
std::string headlessLine(const RefreshReport& report);
// The same pass as one JSON object: the receiver's epoch and the viewer's
// port, baud, link and status; local is the local time when not empty.
std::string headlessJson(const RefreshReport& report, const std::string& localTime);
// ISO 8601 local time, "2026-01-05T09:07:03".
std::string isoLocalTime(const platform::LocalTime& time);

}  // namespace veltrana

#pragma once
// The headless front's one line per refresh: what the page shows, as fields
// that scripts read.
#include <string>

#include "app/viewer_dialog.h"
#include "platform/system.h"

namespace veltrana {

// port= baud= link= status= lat= lon= colour=green|red text=position|not-connected
std::string headlessLine(const RefreshReport& report);
// ISO 8601 local time, "2026-01-05T09:07:03".
std::string isoLocalTime(const platform::LocalTime& time);

}  // namespace veltrana

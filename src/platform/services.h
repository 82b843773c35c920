#pragma once
// The operating-system roles the rooms use, gathered so tests can swap any of
// them for a double.
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "platform/wait_cursor.h"

namespace veltrana::platform {

struct Services {
  SerialPorts* serial = nullptr;
  Clock* clock = nullptr;
  Files* files = nullptr;
  Registry* registry = nullptr;
  System* system = nullptr;
  WaitCursor* waitCursor = nullptr;  // may stay null: nothing is shown
};

}  // namespace veltrana::platform

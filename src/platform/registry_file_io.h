#pragma once
// What the registry file needs of the system it runs on: a clock for the
// wait on another program's lock, reading the file, and the one save.
// SteadyClock, readRegularFile, kMaxRegistryFileBytes and saveRegistryNumber.
#if defined(_WIN32)
#include "platform/win32/clock_win32.h"
#include "platform/win32/registry_save_win32.h"

namespace veltrana::platform {
using SteadyClock = Win32Clock;
}  // namespace veltrana::platform
#else
#include "platform/linux/clock_linux.h"
#include "platform/linux/files_linux.h"
#include "platform/linux/registry_save.h"
#endif

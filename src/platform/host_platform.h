#pragma once
// The roles of the system the program is built for, under one set of names,
// so that main() and the tests need not know which system that is.
#if defined(_WIN32)
#include "platform/win32/files_win32.h"
#include "platform/win32/system_win32.h"
#include "platform/win32/win32_platform.h"

namespace veltrana::platform {
using HostPlatform = Win32Platform;
using HostSystem = Win32System;
using HostFiles = Win32Files;
inline constexpr bool kHostIsWindows = true;
inline constexpr bool kHostHasPseudoTerminals = false;
}  // namespace veltrana::platform
#else
#include "platform/linux/files_linux.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/system_linux.h"

namespace veltrana::platform {
using HostPlatform = LinuxPlatform;
using HostSystem = LinuxSystem;
using HostFiles = LinuxFiles;
inline constexpr bool kHostIsWindows = false;
inline constexpr bool kHostHasPseudoTerminals = true;
}  // namespace veltrana::platform
#endif

#pragma once
// The window front of the system the program is built for: FrontOptions,
// makeFramework and the HeadlessFramework that paints into memory only.
#if defined(_WIN32)
#include "platform/win32/gdi/front.h"
#include "platform/win32/gdi/headless_framework.h"
#else
#include "platform/sdl/front.h"
#include "platform/sdl/headless_framework.h"
#endif

#pragma once
// The system's own sentence for a Win32 or Winsock error code, for the user.
#include <string>

namespace veltrana::platform {

// "Access is denied", without the trailing full stop; "error N" when the
// system has no sentence for code.
std::string systemMessage(unsigned long code);

}  // namespace veltrana::platform

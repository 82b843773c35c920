#pragma once
// The devices the user named with --device: tried before the search, in the
// order given, whatever their names; the search then passes them by.
#include <span>
#include <string>
#include <string_view>

#include "receiver/receiver_context.h"

namespace veltrana {

// Every name at every scan rate, until one brings NMEA. True when reception
// started; portName and baudRate then name the port.
bool tryNamedDevices(ReceiverContext& context, std::span<const std::u16string> names);

// The same name, or another name for the same device path: a device the
// search would otherwise try a second time.
bool isNamedDevice(const ReceiverContext& context, std::span<const std::u16string> names,
                   std::u16string_view name);

}  // namespace veltrana

#pragma once
#include <span>
#include <string>

#include "receiver/receiver_context.h"

namespace veltrana {

// Connects the context to a GPS receiver's port, or leaves it at the
// "not connected" sentinel. Runs on the user-interface thread and blocks it.
void connectReceiver(ReceiverContext& context);
// The same, with the named devices (--device) tried first, in their order.
void connectNamedFirst(ReceiverContext& context, std::span<const std::u16string> namedDevices);

}  // namespace veltrana

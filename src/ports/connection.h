#pragma once
#include "receiver/receiver_context.h"

namespace veltrana {

// Connects the context to a GPS receiver's port, or leaves it at the
// "not connected" sentinel. Runs on the user-interface thread and blocks it.
void connectReceiver(ReceiverContext& context);

}  // namespace veltrana

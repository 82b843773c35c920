#pragma once
// Candidate ports from the registry's active drivers, and which of them the
// port scan may probe.
#include <string_view>

#include "receiver/receiver_context.h"

namespace veltrana {

// Adds an entry for every active driver whose name begins with "COM", in
// device-name order, then lets the Bluetooth stacks' tables re-admit the
// numbered serial instances it withheld.
void enumeratePorts(ReceiverContext& context);

// Keeps portList in ascending device-name order (code unit by code unit). An
// equal name goes in front of the listed one, or right after it when that one
// is the head.
void insertByDeviceName(ReceiverContext& context, std::unique_ptr<PortEntry> entry);

// The first entry whose driverKey contains text becomes eligible.
void markListedPort(ReceiverContext& context, std::u16string_view text);

// "Serial" (first occurrence) followed by a digit other than '2'.
bool isBluetoothClassKey(std::u16string_view driverKey);

}  // namespace veltrana

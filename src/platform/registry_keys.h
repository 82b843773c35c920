#pragma once
// The registry keys the port search reads and the host views lay out for it,
// and our own settings in a registry file.
#include <string_view>

namespace veltrana::platform {

// One subkey per loaded driver; serial drivers name their port ("COM4:").
inline constexpr std::u16string_view kActiveDriversKey = u"Drivers\\Active";
// The serial port tables of the two Bluetooth stacks.
inline constexpr std::u16string_view kWidcommApplicationsKey =
    u"SOFTWARE\\Widcomm\\BtConfig\\Applications";
inline constexpr std::u16string_view kMicrosoftBluetoothPortsKey =
    u"SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports";
// The GPS Intermediate Driver: its enable switch, and its multiplexer port.
inline constexpr std::u16string_view kIntermediateDriverKey =
    u"System\\CurrentControlSet\\GPS Intermediate Driver";
inline constexpr std::u16string_view kMultiplexerKey =
    u"System\\CurrentControlSet\\GPS Intermediate Driver\\Multiplexer";

// The version the discovery is told, and the gpsd to use as the multiplexer.
inline constexpr std::u16string_view kSettingsKey = u"Software\\Veltrana";

}  // namespace veltrana::platform

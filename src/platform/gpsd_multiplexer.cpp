/*
 * Picks the gpsd to ask and, while it answers, publishes it to the search as a named device.
 * refresh greets gpsd and passes the result to apply, which maps the device and writes the driver
 * keys. The object remembers whether it enabled the keys itself, so it later disables only what it
 * enabled.
 */
#include "platform/gpsd_multiplexer.h"

#include "platform/diagnostics.h"
#include "platform/registry_keys.h"
#include "platform/text.h"

namespace veltrana::platform {

namespace {

constexpr std::string_view kOff = "off";

std::optional<GpsdEndpoint> endpointFrom(const std::string& text, const std::string& source,
                                         std::vector<std::string>& warnings) {
  // Both "off" and a malformed text give no endpoint, but only the malformed one leaves a warning.
  if (text == kOff) return std::nullopt;
  auto endpoint = parseGpsdEndpoint(text);
  if (!endpoint) {
    warnings.push_back(source + ": \"" + text + "\" is not HOST[:PORT] or off; gpsd is not asked");
  }
  return endpoint;
}

}  // namespace

std::optional<GpsdEndpoint> chooseGpsd(const std::optional<std::string>& option,
                                       const FileRegistry& registry, bool askLocalhost,
                                       std::vector<std::string>& warnings) {
  return chooseGpsd(option, registry.readText(kSettingsKey, u"Gpsd"), askLocalhost, warnings);
}

std::optional<GpsdEndpoint> chooseGpsd(const std::optional<std::string>& option,
                                       const std::optional<std::u16string>& registryValue,
                                       bool askLocalhost, std::vector<std::string>& warnings) {
  // A given option decides alone: "off" or a malformed one does not fall back to the registry or
  // localhost.
  if (option) return endpointFrom(*option, "--gpsd", warnings);
  if (registryValue) {
    return endpointFrom(utf16ToUtf8(*registryValue),
                        "registry: HKEY_LOCAL_MACHINE\\Software\\Veltrana \"Gpsd\"", warnings);
  }
  if (askLocalhost) return GpsdEndpoint{};
  return std::nullopt;
}

GpsdMultiplexer::GpsdMultiplexer(std::optional<GpsdEndpoint> endpoint, const FileRegistry& registry)
    : endpoint_(std::move(endpoint)), fileSetsKeys_(registry.keyExists(kIntermediateDriverKey)) {}

void GpsdMultiplexer::refresh(FileRegistry& registry, DeviceTable& devices) {
  if (!endpoint_) return;
  const OpenFailure why = greetGpsd(*endpoint_, kConnectLimit, kGreetingLimit);
  if (tellFailures_ && why.error != lastTold_ && why.failed()) {
    diagnose(Source::Program, describeOpenFailure(why) + "; the search goes on without it");
  }
  // Noted after an answer too, so the same failure is told again once gpsd has answered in
  // between.
  lastTold_ = why.error;
  apply(!why.failed(), registry, devices);
}

// "GPD0:" unless the file or the command line already gave that name to a
// device of their own.
std::u16string GpsdMultiplexer::deviceName(const DeviceTable& devices) const {
  for (unsigned n = 0;; ++n) {
    std::u16string name = u"GPD" + utf8ToUtf16(std::to_string(n)) + u":";
    const auto path = devices.resolve(name);
    // A name already mapped to a gpsd path is reused, so repeated refreshes keep GPD0: instead of
    // climbing. If GPD0: leads to a tty, GPD1: is tried next.
    if (!path || gpsdEndpointOf(*path)) return name;
  }
}

void GpsdMultiplexer::apply(bool answers, FileRegistry& registry, DeviceTable& devices) {
  if (!endpoint_) return;
  if (answers) {
    const std::u16string name = deviceName(devices);
    devices.add(name, gpsdDevicePath(*endpoint_));
    // The device is mapped even then, so keys from the file can name it; the keys themselves stay
    // untouched.
    if (fileSetsKeys_) return;
    registry.setVolatileNumber(kIntermediateDriverKey, u"IsEnabled", 1);
    registry.setVolatileText(kMultiplexerKey, u"DriverInterface", name);
    enabledHere_ = true;
  } else if (enabledHere_) {
    // Reached only after keys were set here, so a gpsd that has not answered yet causes no
    // registry write.
    registry.setVolatileNumber(kIntermediateDriverKey, u"IsEnabled", 0);
    enabledHere_ = false;
  }
}

}  // namespace veltrana::platform

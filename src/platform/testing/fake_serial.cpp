/*
 * Plays scripted devices in place of serial ports: open turns a known name into a handle, and
 * reads on it take bytes from the feed that matches the device's current baud rate. Line settings
 * and playback positions belong to the device, not the handle, so both outlast a close and a new
 * open. The public calls of FakeSerialPorts take one mutex for lookup, log line and answer
 * together; the helpers whose names end in Locked expect it to be held already. A device has to be
 * added before its name will open.
 */
#include "platform/testing/fake_serial.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <tuple>

#include "receiver/checksum.h"

namespace veltrana::platform {

namespace {

// Device names in tests are ASCII.
std::string narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// A reader thread left running must not grow the log without bound.
constexpr std::size_t kMostCallsKept = 200000;

// What a scripted failure of a setting call says.
const PortOutcome kScriptedFailure =
    PortOutcome::failure(PortError::Failed, "Input/output error", 5);

}  // namespace

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The length is checked only before a GGA and RMC pair is added, so the text has at least 1200
// bytes and ends on a whole sentence. A repeating feed therefore joins its end to its start
// without a torn line.
Bytes nmeaText(std::string_view talker) {
  std::string t(talker);
  std::string text;
  while (text.size() < 1200) {
    text +=
        veltrana::withChecksum(t + "GGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
        "\r\n";
    text += veltrana::withChecksum(
                t + "RMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W") +
            "\r\n";
  }
  return bytesOf(text);
}

Bytes noiseBytes(std::size_t count) {
  Bytes bytes(count);
  // The seed is fixed, so each run gives the same noise, and a longer request starts with the
  // bytes of a shorter one.
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    do {
      // Unsigned arithmetic wraps at 32 bits by definition. From 12345 the first state is
      // 3554416254; shifted right by 16 it is 54236, whose low byte, 220, is the first byte
      // returned.
      state = state * 1103515245u + 12345u;
      byte = static_cast<std::uint8_t>(state >> 16);
    } while (byte == 0 || byte == '$');
  }
  return bytes;
}

// The line settings keep their default rate, so for another baud a reader hears noise until
// setLineSettings has moved the line to it.
FakeDevice FakeDevice::receiver(std::uint32_t baud, Bytes nmea) {
  FakeDevice device;
  device.feedByRate[baud] = Feed::stream(std::move(nmea));
  device.otherRates = Feed::stream(noiseBytes());
  return device;
}

FakeDevice FakeDevice::noisy() {
  FakeDevice device;
  device.otherRates = Feed::stream(noiseBytes());
  return device;
}

// With feedByRate empty, takeLocked falls back to this feed at whatever rate is set. Positions are
// still kept per rate, so a rate not yet read starts the feed from its beginning.
FakeDevice FakeDevice::playing(Feed feed) {
  FakeDevice device;
  device.otherRates = std::move(feed);
  return device;
}

void FakeSerialPorts::addDevice(std::u16string_view name, FakeDevice device) {
  std::lock_guard lock(mutex_);
  // Replacing a device also drops its playback positions. Handles already open hold only the name,
  // so they go on with the new device.
  devices_[std::u16string(name)] = DeviceState{std::move(device), {}};
}

void FakeSerialPorts::setExclusivity(bool on) {
  std::lock_guard lock(mutex_);
  exclusivity_ = on;
}

void FakeSerialPorts::setOnSpent(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  onSpent_ = std::move(hook);
}

// Two opens of one name go together only when neither is exclusive: a shared one refuses a later
// exclusive one, and the reverse.
bool FakeSerialPorts::conflictsLocked(std::u16string_view name, std::uint32_t shareMode) const {
  if (!exclusivity_) return false;
  return std::any_of(handles_.begin(), handles_.end(), [&](const auto& held) {
    return held.second.name == name &&
           (held.second.shareMode == kShareExclusive || shareMode == kShareExclusive);
  });
}

// The order decides which reason is told: a scripted refusal or failOpen hides a sharing conflict.
// An empty result means the open may go ahead.
OpenFailure FakeSerialPorts::refusalLocked(std::u16string_view name,
                                           std::uint32_t shareMode) const {
  auto found = devices_.find(std::u16string(name));
  if (found == devices_.end()) return OpenFailure::of(OpenError::UnknownName);
  const FakeDevice& device = found->second.device;
  if (device.refusal.failed()) return device.refusal;
  if (device.failOpen) return OpenFailure::of(OpenError::Failed, device.path, 5);
  if (conflictsLocked(name, shareMode)) return OpenFailure::of(OpenError::InUse, device.path);
  return {};
}

PortHandle FakeSerialPorts::open(std::u16string_view deviceName, std::uint32_t shareMode,
                                 std::uint32_t attributes) {
  std::lock_guard lock(mutex_);
  std::string line = "open " + narrow(deviceName) + " share=" + std::to_string(shareMode) +
                     " attr=" + std::to_string(attributes);
  // Stored on success too, so a good open wipes the reason left by an earlier failure.
  lastFailure_ = refusalLocked(deviceName, shareMode);
  if (lastFailure_.failed()) {
    logLocked(line + " fail");
    return kInvalidPort;
  }
  // Numbers only count up and are not given out again, so a handle used after its close is
  // recognised as bad instead of reaching a newer open.
  PortHandle handle = nextHandle_++;
  handles_[handle] = OpenHandle{std::u16string(deviceName), shareMode};
  logLocked(line);
  return handle;
}

OpenFailure FakeSerialPorts::lastOpenFailure() const {
  std::lock_guard lock(mutex_);
  return lastFailure_;
}

// Asks as an open that shares reading would, but makes no handle, writes no log line and leaves
// lastOpenFailure() as it was.
OpenFailure FakeSerialPorts::checkOpen(std::u16string_view deviceName) {
  std::lock_guard lock(mutex_);
  return refusalLocked(deviceName, kShareRead);
}

std::string FakeSerialPorts::devicePath(std::u16string_view deviceName) const {
  std::lock_guard lock(mutex_);
  auto found = devices_.find(std::u16string(deviceName));
  // Empty both for an unknown name and for a device given no path.
  return found == devices_.end() ? std::string() : found->second.device.path;
}

// The pointer leads into handles_, so it may be used only under the same lock and before the entry
// is erased. On null the bad use has already been counted and logged.
const FakeSerialPorts::OpenHandle* FakeSerialPorts::findLocked(PortHandle port,
                                                               std::string_view call) {
  auto found = handles_.find(port);
  if (found != handles_.end()) return &found->second;
  ++badHandleUses_;
  logLocked(std::string(call) + " bad-handle");
  return nullptr;
}

bool FakeSerialPorts::close(PortHandle port) {
  std::lock_guard lock(mutex_);
  auto* held = findLocked(port, "close");
  if (!held) return false;
  // Logged before the erase, which destroys the name that held points to.
  logLocked("close " + narrow(held->name));
  handles_.erase(port);
  return true;
}

PortOutcome FakeSerialPorts::getLineSettings(PortHandle port, LineSettings& settings) {
  std::lock_guard lock(mutex_);
  auto* held = findLocked(port, "get");
  if (!held) return PortOutcome::notOpen();
  logLocked("get " + narrow(held->name));
  // The lookup cannot miss: only known names get handles, and devices are replaced but not
  // removed.
  auto& device = devices_.at(held->name).device;
  if (device.failGetSettings) return kScriptedFailure;
  settings = device.settings;
  return {};
}

PortOutcome FakeSerialPorts::setLineSettings(PortHandle port, const LineSettings& settings) {
  std::lock_guard lock(mutex_);
  auto* held = findLocked(port, "set");
  if (!held) return PortOutcome::notOpen();
  logLocked("set " + narrow(held->name) + " " + std::to_string(settings.baudRate) + " " +
            std::to_string(settings.byteSize) + " " + std::to_string(settings.parity) + " " +
            std::to_string(settings.stopBits));
  auto& device = devices_.at(held->name).device;
  // A refused change keeps the old settings, so reads go on with the feed of the former rate.
  if (device.failSetSettings || device.failSetAtRates.contains(settings.baudRate)) {
    return PortOutcome::failure(PortError::Unsupported, "the line cannot take these settings");
  }
  device.settings = settings;
  return {};
}

PortOutcome FakeSerialPorts::setTimeouts(PortHandle port, const Timeouts& t) {
  std::lock_guard lock(mutex_);
  auto* held = findLocked(port, "timeouts");
  if (!held) return PortOutcome::notOpen();
  logLocked("timeouts " + narrow(held->name) + " " + std::to_string(t.readInterval) + " " +
            std::to_string(t.readTotalMultiplier) + " " + std::to_string(t.readTotalConstant) +
            " " + std::to_string(t.writeTotalMultiplier) + " " +
            std::to_string(t.writeTotalConstant));
  // The values are only logged, not kept; read does not wait for them.
  if (devices_.at(held->name).device.failTimeouts) return kScriptedFailure;
  return {};
}

PortOutcome FakeSerialPorts::purge(PortHandle port, std::uint32_t actions) {
  std::lock_guard lock(mutex_);
  auto* held = findLocked(port, "purge");
  if (!held) return PortOutcome::notOpen();
  // Only logged: the playback position stays, so the next read continues right after the last one.
  logLocked("purge " + narrow(held->name) + " " + std::to_string(actions));
  return {};
}

// With chunks of 120 and 50 bytes and a buffer of 100, reads give 100, 20 and 50 bytes. The fourth
// gives 100 again if the feed repeats, else nothing and true for spent.
std::pair<std::size_t, bool> FakeSerialPorts::takeLocked(DeviceState& state,
                                                         std::span<std::uint8_t> buffer) {
  auto rate = state.device.settings.baudRate;
  auto feedAt = state.device.feedByRate.find(rate);
  const Feed* feed = feedAt != state.device.feedByRate.end() ? &feedAt->second
                     : state.device.otherRates               ? &*state.device.otherRates
                                                             : nullptr;
  if (!feed || feed->chunks.empty()) return {0, true};
  // The first read at a rate creates the position at chunk 0, offset 0. Returning to a rate later
  // resumes where it stopped.
  auto& [chunk, offset] = state.cursorByRate[rate];
  if (chunk >= feed->chunks.size()) {
    if (!feed->repeat) return {0, true};
    chunk = 0;
    offset = 0;
  }
  const Bytes& bytes = feed->chunks[chunk];
  std::size_t count = std::min(buffer.size(), bytes.size() - offset);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
  offset += count;
  // An empty chunk is stepped over here too: its read gives zero bytes but does not count as
  // spent.
  if (offset >= bytes.size()) {
    ++chunk;
    offset = 0;
  }
  return {count, false};
}

PortOutcome FakeSerialPorts::read(PortHandle port, std::span<std::uint8_t> buffer,
                                  std::size_t& bytesRead, std::stop_token) {
  // Copied under the lock and run after it is released, so the hook can call back into this object
  // without deadlock.
  std::function<void()> hook;
  PortOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    bytesRead = 0;
    auto* held = findLocked(port, "read");
    if (!held) return PortOutcome::notOpen();
    auto& device = devices_.at(held->name).device;
    bool fails = device.failReads;
    // Each read uses up one entry, and a false entry lets the read succeed even while failReads is
    // on.
    if (!device.nextReadsFail.empty()) {
      fails = device.nextReadsFail.front();
      device.nextReadsFail.pop_front();
    }
    bool spent = false;
    if (fails) {
      // The feed does not advance and bytesRead stays 0, so the bytes are still there for the next
      // read that succeeds.
      outcome = device.readFailure;
    } else {
      std::tie(bytesRead, spent) = takeLocked(devices_.at(held->name), buffer);
    }
    logLocked("read " + narrow(held->name) + " " + std::to_string(buffer.size()) + " -> " +
              (outcome ? std::to_string(bytesRead) : std::string("fail")));
    if (spent) hook = onSpent_;
  }
  if (hook) hook();
  // A reader on an endless feed with a clock that never waits must leave
  // room for the test's own threads.
  std::this_thread::yield();
  return outcome;
}

void FakeSerialPorts::logLocked(std::string line) {
  // When full, the log keeps the earliest lines and drops new ones until clearCalls() makes room.
  if (calls_.size() < kMostCallsKept) calls_.push_back(std::move(line));
}

std::vector<std::string> FakeSerialPorts::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeSerialPorts::calls(
    std::initializer_list<std::string_view> prefixes) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> picked;
  for (const auto& line : calls_) {
    for (auto prefix : prefixes) {
      if (std::string_view(line).starts_with(prefix)) {
        picked.push_back(line);
        // A line that matches several prefixes is picked once, which keeps the result in call
        // order without repeats.
        break;
      }
    }
  }
  return picked;
}

void FakeSerialPorts::clearCalls() {
  std::lock_guard lock(mutex_);
  // Open handles and the count of bad handle uses are left alone.
  calls_.clear();
}

std::size_t FakeSerialPorts::openHandles() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

std::size_t FakeSerialPorts::openHandles(std::u16string_view name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      handles_.begin(), handles_.end(), [&](const auto& h) { return h.second.name == name; }));
}

std::size_t FakeSerialPorts::badHandleUses() const {
  std::lock_guard lock(mutex_);
  return badHandleUses_;
}

}  // namespace veltrana::platform

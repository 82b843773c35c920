/*
 * Holds the state that the reader thread shares with its callers and manages the lifetime of the
 * port list. Strings, position, link health and satellite data each have a mutex of their own, and
 * getters return copies made under it. Port entries are the delicate part: the reader may be using
 * one, so a list still in use is retired instead of freed and released once the reader has ended.
 */
#include "receiver/receiver_context.h"

#include <algorithm>
#include <utility>

namespace veltrana {
namespace {

bool listHolds(const PortEntry* list, const PortEntry* entry) {
  for (const PortEntry* e = list; e != nullptr; e = e->next.get()) {
    if (e == entry) return true;
  }
  return false;
}

}  // namespace

ReceiverContext::ReceiverContext(const platform::Services& services) : services_(services) {
  reset();
}

// The order matters: the reader uses both the log and the port entries, so it must be joined
// before either goes away.
ReceiverContext::~ReceiverContext() {
  endReader();
  closeLog();
  releasePortList(std::move(portList));
}

// Each mutex is released before the next one is taken, so no lock order arises between them.
void ReceiverContext::reset() {
  receptionState = kReceptionIdle;
  // A running reader may read through an entry of this list: it is closed only
  // once that reader has stopped.
  if (portList) {
    if (readerRunning()) {
      retiredLists_.push_back(std::move(portList));
    } else {
      releasePortList(std::move(portList));
    }
  }
  setPortName(std::u16string(kSentinelPortName));
  setSearchFailure({});
  {
    // The numbers stay; none of them comes from this connection.
    std::lock_guard lock(positionMutex_);
    position_.known = false;
  }
  {
    std::lock_guard lock(healthMutex_);
    checksums_.clear();
  }
  linkStatus = kLinkNotConnected;
  badChecksumSeen = false;
  noFix = false;
  baudRate = kSentinelBaudRate;
  // The next reader starts a sky of its own.
  gnssReset_ = true;
  std::lock_guard lock(gnssMutex_);
  gnss_ = GnssEpoch{};
}

std::u16string ReceiverContext::portName() const {
  std::lock_guard lock(stringMutex_);
  return portName_;
}

void ReceiverContext::setPortName(std::u16string name) {
  std::lock_guard lock(stringMutex_);
  portName_ = std::move(name);
}

std::u16string ReceiverContext::logPath() const {
  std::lock_guard lock(stringMutex_);
  return logPath_;
}

Position ReceiverContext::position() const {
  std::lock_guard lock(positionMutex_);
  return position_;
}

void ReceiverContext::storePosition(double latitude, double longitude) {
  std::lock_guard lock(positionMutex_);
  position_ = {latitude, longitude, true};
}

void ReceiverContext::forgetPosition() {
  std::lock_guard lock(positionMutex_);
  position_ = {};
}

std::string ReceiverContext::searchFailure() const {
  std::lock_guard lock(stringMutex_);
  return searchFailure_;
}

void ReceiverContext::setSearchFailure(std::string reason) {
  std::lock_guard lock(stringMutex_);
  searchFailure_ = std::move(reason);
}

LinkHealth ReceiverContext::linkHealth(ChecksumWindow::Time now) const {
  std::lock_guard lock(healthMutex_);
  // The caller took now before the lock, and the reader may have stored a later time since; the
  // result is then held at zero instead of going negative.
  const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastHeard_);
  return {checksums_.counts(now), std::max(quiet, std::chrono::milliseconds{0})};
}

void ReceiverContext::countSentences(ChecksumWindow::Time when, std::uint32_t passed,
                                     std::uint32_t failed) {
  std::lock_guard lock(healthMutex_);
  checksums_.add(when, passed, failed);
  // Failed sentences do not end the quiet time: a line that delivers only garbage still counts as
  // silent.
  if (passed > 0) lastHeard_ = when;
}

void ReceiverContext::startLinkWatch(ChecksumWindow::Time now) {
  std::lock_guard lock(healthMutex_);
  checksums_.clear();
  // Quiet time runs from the start of the reader, not from a sentence of an earlier connection.
  lastHeard_ = now;
}

void ReceiverContext::releasePortList(std::unique_ptr<PortEntry> list) {
  if (!list) return;
  // Null when no reader runs; no entry matches it then, and every open handle in the list is
  // closed.
  PortEntry* const reading = readerRunning() ? activePort.load() : nullptr;
  bool holdsReading = false;
  for (PortEntry* entry = list.get(); entry != nullptr; entry = entry->next.get()) {
    if (entry == reading) {
      holdsReading = true;
      continue;
    }
    if (entry->handle != platform::kInvalidPort && services_.serial != nullptr) {
      services_.serial->close(entry->handle);
    }
    entry->handle = platform::kInvalidPort;
  }
  // One entry in use keeps the whole list alive, because each entry owns the next; the others are
  // closed already.
  if (holdsReading) {
    retiredLists_.push_back(std::move(list));
    return;
  }
  // Never leave the active port pointing into freed entries.
  PortEntry* active = activePort.load();
  // Swaps in null only if activePort still holds the value just checked, so a port set meanwhile
  // is not wiped out. The list itself is freed on return, after this.
  if (listHolds(list.get(), active)) activePort.compare_exchange_strong(active, nullptr);
}

void ReceiverContext::releaseRetiredLists() {
  // Moved out first because releasePortList may add to retiredLists_, which would invalidate a
  // loop over it.
  auto retired = std::move(retiredLists_);
  retiredLists_.clear();
  for (auto& list : retired) releasePortList(std::move(list));
}

}  // namespace veltrana

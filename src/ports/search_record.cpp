/*
 * Collects what happened to each port during a search and words it as a reason when nothing is
 * found. The free functions at the end forward events to the record active on the calling thread,
 * so the probes need not be handed one; with none active they do nothing. enterStage sets the
 * stage and rate that later trace lines carry, so it has to be called before the tries it
 * describes.
 */
#include "ports/search_record.h"

#include <algorithm>

#include "platform/diagnostics.h"
#include "platform/text.h"

namespace veltrana::ports {

namespace {

// The innermost live record of this thread, or null.
thread_local SearchRecord* current = nullptr;

// Tested from the furthest point reached backwards, so the best result of all tries is told. A
// port that refused its settings once but later delivered 40 bytes without NMEA is reported as
// sending data.
std::string outcomeText(const SearchRecord::PortOutcome& outcome) {
  if (outcome.nmeaSeen && outcome.receptionTestFailed) {
    return "NMEA seen, but the reception test that followed failed";
  }
  if (outcome.nmeaSeen) return "NMEA seen, but reception did not start";
  if (outcome.mostBytes > 0) return "data, but no NMEA at any rate tried";
  // opened is set by a read, not by the opening itself.
  if (outcome.opened) return "silent at every rate tried";
  if (outcome.setupFailed) return "refused the line settings";
  return platform::describeOpenFailure(outcome.lastFailure);
}

// Names nothing maps to are tried by rule (the first try's sentinel, the
// fixed names); they say nothing about the user's ports.
bool worthTelling(const SearchRecord::PortOutcome& outcome) {
  return outcome.opened || outcome.setupFailed ||
         outcome.lastFailure.error != platform::OpenError::UnknownName;
}

}  // namespace

// The pass numbers match those in the port listing's eligibility lines.
std::string_view stageName(SearchStage stage) {
  switch (stage) {
    case SearchStage::NamedDevices:
      return "named device";
    case SearchStage::FirstTry:
      return "first try";
    case SearchStage::Multiplexer:
      return "multiplexer";
    case SearchStage::QuickProbe:
      return "pass 1";
    case SearchStage::RateTrial:
      return "pass 2";
    case SearchStage::BluetoothQuickProbe:
      return "pass 3";
    case SearchStage::BluetoothRateTrial:
      return "pass 4";
    case SearchStage::FixedNames:
      return "fixed names";
  }
  return "search";
}

// Records nest: each remembers the one it replaces and its destructor puts that back. They must
// therefore end in reverse order, on the thread that made them.
SearchRecord::SearchRecord(bool traceTries) : traceTries_(traceTries), outer_(current) {
  current = this;
}

SearchRecord::~SearchRecord() { current = outer_; }

// Ports appear in the order they were first noted, joined by semicolons.
std::string SearchRecord::whyNothingFound() const {
  std::string text;
  for (const auto& outcome : outcomes_) {
    if (!worthTelling(outcome)) continue;
    if (!text.empty()) text += "; ";
    text += platform::utf16ToUtf8(outcome.name) + " " + outcomeText(outcome);
  }
  return text.empty() ? "no serial port to try" : text;
}

void SearchRecord::enter(SearchStage stage, std::int32_t rate) {
  stage_ = stage;
  rate_ = rate;
}

// Outcomes are kept by device name, so tries of one port in several stages, or through different
// entries, add up in one place.
SearchRecord::PortOutcome& SearchRecord::outcomeOf(const PortEntry& entry) {
  auto found = std::find_if(outcomes_.begin(), outcomes_.end(),
                            [&](const PortOutcome& o) { return o.name == entry.deviceName; });
  if (found != outcomes_.end()) return *found;
  outcomes_.push_back({});
  outcomes_.back().name = entry.deviceName;
  return outcomes_.back();
}

void SearchRecord::trace(const PortEntry& entry, std::string_view what) const {
  if (!traceTries_) return;
  std::string line(stageName(stage_));
  line +=
      ", " + platform::utf16ToUtf8(entry.deviceName) + " at " + std::to_string(rate_) + " baud: ";
  line += what;
  platform::diagnose(platform::Source::Search, line);
}

void SearchRecord::openFailed(const PortEntry& entry, const platform::OpenFailure& why) {
  // A later failure replaces an earlier one.
  outcomeOf(entry).lastFailure = why;
  trace(entry, "open failed: " + platform::describeOpenFailure(why));
}

void SearchRecord::setupFailed(const PortEntry& entry, std::string_view what) {
  outcomeOf(entry).setupFailed = true;
  trace(entry, what);
}

void SearchRecord::read(const PortEntry& entry, std::size_t received, std::size_t asked,
                        bool nmea) {
  PortOutcome& outcome = outcomeOf(entry);
  outcome.opened = true;
  // Only improvements are kept: reads of 0, 120 and 40 bytes leave 120, and a miss at one rate
  // does not erase NMEA seen at another.
  outcome.mostBytes = std::max(outcome.mostBytes, received);
  outcome.nmeaSeen = outcome.nmeaSeen || nmea;
  trace(entry, std::to_string(received) + " of " + std::to_string(asked) + " bytes, " +
                   (nmea ? "NMEA" : "no NMEA"));
}

// Leaves nmeaSeen alone, since the quick probe does not examine its bytes for NMEA.
void SearchRecord::quickRead(const PortEntry& entry, std::size_t received, std::size_t asked) {
  PortOutcome& outcome = outcomeOf(entry);
  outcome.opened = true;
  outcome.mostBytes = std::max(outcome.mostBytes, received);
  trace(entry, std::to_string(received) + " of " + std::to_string(asked) + " bytes, " +
                   (received > 0 ? "answered" : "silent"));
}

void SearchRecord::receptionStarted(const PortEntry& entry) { trace(entry, "reception started"); }

void SearchRecord::receptionTestFailed(const PortEntry& entry) {
  // outcomeText uses this only together with nmeaSeen; alone it does not change the wording.
  outcomeOf(entry).receptionTestFailed = true;
  trace(entry, "reception test failed");
}

void enterStage(SearchStage stage, std::int32_t rate) {
  if (current) current->enter(stage, rate);
}

void noteOpenFailed(const PortEntry& entry, const platform::OpenFailure& why) {
  if (current) current->openFailed(entry, why);
}

void noteSetupFailed(const PortEntry& entry, std::string_view what) {
  if (current) current->setupFailed(entry, what);
}

void noteRead(const PortEntry& entry, std::size_t received, std::size_t asked, bool nmea) {
  if (current) current->read(entry, received, asked, nmea);
}

void noteQuickRead(const PortEntry& entry, std::size_t received, std::size_t asked) {
  if (current) current->quickRead(entry, received, asked);
}

void noteReceptionStarted(const PortEntry& entry) {
  if (current) current->receptionStarted(entry);
}

void noteReceptionTestFailed(const PortEntry& entry) {
  if (current) current->receptionTestFailed(entry);
}

}  // namespace veltrana::ports

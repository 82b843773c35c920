#pragma once
// What one connect tried, port by port: the reason given when nothing was
// found and, when asked for, one diagnostic line per try. A record lives on
// the thread that runs the connect; the search's steps note into it when one
// is there and do nothing otherwise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial.h"
#include "receiver/port_entry.h"

namespace veltrana::ports {

enum class SearchStage {
  NamedDevices,  // --device, before the search
  FirstTry,
  Multiplexer,
  QuickProbe,           // pass 1
  RateTrial,            // pass 2
  BluetoothQuickProbe,  // pass 3
  BluetoothRateTrial,   // pass 4
  FixedNames,
};

std::string_view stageName(SearchStage stage);

class SearchRecord {
 public:
  // traceTries sends one line per try to the diagnostics.
  explicit SearchRecord(bool traceTries);
  ~SearchRecord();
  SearchRecord(const SearchRecord&) = delete;
  SearchRecord& operator=(const SearchRecord&) = delete;

  // "COM100: permission denied on ...; COM5: silent at every rate".
  std::string whyNothingFound() const;

  struct PortOutcome {
    std::u16string name;
    bool opened = false;
    bool receptionTestFailed = false;
    std::size_t mostBytes = 0;
    bool nmeaSeen = false;
    bool setupFailed = false;
    platform::OpenFailure lastFailure;
  };

  // For the notes below.
  void enter(SearchStage stage, std::int32_t rate);
  void openFailed(const PortEntry& entry, const platform::OpenFailure& why);
  void setupFailed(const PortEntry& entry, std::string_view what);
  void read(const PortEntry& entry, std::size_t received, std::size_t asked, bool nmea);
  void quickRead(const PortEntry& entry, std::size_t received, std::size_t asked);
  void receptionStarted(const PortEntry& entry);
  void receptionTestFailed(const PortEntry& entry);

 private:
  PortOutcome& outcomeOf(const PortEntry& entry);
  void trace(const PortEntry& entry, std::string_view what) const;

  const bool traceTries_;
  SearchRecord* const outer_;
  SearchStage stage_ = SearchStage::FirstTry;
  std::int32_t rate_ = 0;
  std::vector<PortOutcome> outcomes_;
};

// The notes of the search steps, for the record of this thread if any.
void enterStage(SearchStage stage, std::int32_t rate);
void noteOpenFailed(const PortEntry& entry, const platform::OpenFailure& why);
void noteSetupFailed(const PortEntry& entry, std::string_view what);
void noteRead(const PortEntry& entry, std::size_t received, std::size_t asked, bool nmea);
void noteQuickRead(const PortEntry& entry, std::size_t received, std::size_t asked);
void noteReceptionStarted(const PortEntry& entry);
void noteReceptionTestFailed(const PortEntry& entry);

}  // namespace veltrana::ports

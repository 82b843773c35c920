#pragma once
// The GPS link: candidate ports, the port being read, the reader thread, the
// last position, link status, port name and rate in use, and the raw log switch.
// Fields that other threads read are atomics or sit behind a mutex.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sentinel_port.h"
#include "platform/services.h"
#include "platform/threads.h"
#include "receiver/checksum_window.h"
#include "receiver/gnss_epoch.h"
#include "receiver/port_entry.h"
#include "receiver/raw_log.h"

namespace veltrana {

using platform::kSentinelBaudRate;
using platform::kSentinelPortName;

// ReceiverContext::linkStatus.
inline constexpr std::int32_t kLinkNotConnected = 0;
inline constexpr std::int32_t kLinkReceiving = 1;  // valid sentences arrive
inline constexpr std::int32_t kLinkStalled = 2;    // none for kStallPasses passes

// ReceiverContext::receptionState: whether a port is being read.
inline constexpr std::int32_t kReceptionIdle = 0;
inline constexpr std::int32_t kReceptionStarted = 1;

struct Position {
  double latitude = 0.0;
  double longitude = 0.0;
  // False until a position arrives after a reset, and while the receiver
  // leaves the fields empty: the 0, 0 beside it is nobody's position.
  bool known = false;
};

// How the link fares, for the display.
struct LinkHealth {
  ChecksumWindow::Counts checksums;    // the sentences framed in the last two seconds
  std::chrono::milliseconds quiet{0};  // since the last valid sentence or the reader's start
};

class ReceiverContext {
 public:
  explicit ReceiverContext(const platform::Services& services);
  ~ReceiverContext();
  ReceiverContext(const ReceiverContext&) = delete;
  ReceiverContext& operator=(const ReceiverContext&) = delete;

  const platform::Services& services() const { return services_; }

  // Back to "not connected". The dropped candidate list is kept until no
  // reader can use it, then its ports are closed.
  void reset();

  // --- shared fields ------------------------------------------------------
  std::atomic<std::int32_t> receptionState{kReceptionIdle};
  std::unique_ptr<PortEntry> portList;  // user-interface thread only
  std::atomic<PortEntry*> activePort{nullptr};
  std::atomic<std::int32_t> linkStatus{kLinkNotConnected};
  std::atomic<std::int32_t> baudRate{kSentinelBaudRate};
  std::atomic<bool> loggingEnabled{false};
  // The last sentence framed failed its checksum.
  std::atomic<bool> badChecksumSeen{false};
  // While the latest RMC or GGA sentence reports no fix.
  std::atomic<bool> noFix{false};

  std::u16string portName() const;
  void setPortName(std::u16string name);
  std::u16string logPath() const;

  Position position() const;
  // A position that arrived: known from now on.
  void storePosition(double latitude, double longitude);

  // The search's reason when it found nothing, for the page; empty after a
  // reset and while a port is in use.
  std::string searchFailure() const;
  void setSearchFailure(std::string reason);

  // --- link health (sentence_framer.cpp) -----------------------------------
  // Times come from the clock role.
  LinkHealth linkHealth(ChecksumWindow::Time now) const;
  void countSentences(ChecksumWindow::Time when, std::uint32_t passed, std::uint32_t failed);
  // The reader starts listening: the quiet time counts from here.
  void startLinkWatch(ChecksumWindow::Time now);

  // --- reader thread (reader.cpp) -------------------------------------------
  // Ends the running reader, if any, and waits until it no longer touches the
  // port or the context; then closes the ports of dropped candidate lists.
  void endReader();
  bool readerRunning() const { return readerThread_.running(); }
  // Ends any earlier reader first: at most one reads for the context.
  void startReader();
  // The reader's body: returns at once when the active port is not open,
  // otherwise reads and frames until stop is requested.
  void readerThreadProc(const std::stop_token& stop);

  // --- raw log (raw_log.cpp) ----------------------------------------------
  // The same path again keeps the run's file; another one closes it first.
  void setLogging(std::u16string path);
  void appendLog(std::u16string_view record);
  // Writes records still waiting for the file, if any.
  void retryLog();
  // A last try for waiting records; nothing is logged afterwards until the
  // next setLogging.
  void closeLog();

  // --- checking and parsing (checksum.cpp, tokenizer.cpp, sentences.cpp) ----
  // Sentences as framed: the 8-bit text from '$' to the checksum digits. The
  // UTF-16 overloads exist for tests and fuzzing only; the reader never uses them.
  bool verifyChecksum(std::string_view sentence) const;
  bool verifyChecksum(std::u16string_view sentence);
  void dispatchSentence(std::string_view sentence);
  void dispatchSentence(std::u16string_view sentence);
  // Copies the field at position into destination (capacity bytes with the
  // terminator), dropping '-'. True, with position moved past the ',', when
  // the field ended at a ',' and fitted; the tokenizer never reads at or
  // beyond endIndex.
  static bool nextField(char* destination, std::size_t capacity, const char* text,
                        std::size_t& position, std::size_t endIndex);
  void parseGga(const char* text, std::size_t endIndex);
  void parseRmc(const char* text, std::size_t endIndex);
  // A position as an RMC or GGA sentence reports it, with or without a fix.
  void storeReported(const Position& position, bool coordinatesGiven, bool fix);

  // --- fix, time, motion and satellites (sentences.cpp) ---------------------
  // The last epoch the receiver completed, whole: what the pages show beside
  // the position. Any thread.
  GnssEpoch gnss() const;
  // Called with every sentence dispatched, on the thread that dispatches it
  // (the reader's), once the sentence has been taken in. Set it before the
  // reader starts; gnssUnderWay() may be called from it.
  void setSentenceObserver(std::function<void(std::string_view)> observer) {
    sentenceObserver_ = std::move(observer);
  }
  // The epoch under way as the sentences so far have it; the dispatching
  // thread only.
  GnssEpoch gnssUnderWay() const { return gnssTracker_.current(); }

  // Ends a running search early, for a program that is closing: the
  // search's reads return at once and it tries no further port. Any thread;
  // the context searches no more afterwards.
  void cancelSearch() { searchStop_.request_stop(); }
  bool searchCancelled() const { return searchStop_.stop_requested(); }
  std::stop_token searchToken() const { return searchStop_.get_token(); }

  // Closes every open port of the list except the one being read; a list that
  // holds that one is kept until the reader has stopped. An activePort into a
  // released list becomes null.
  void releasePortList(std::unique_ptr<PortEntry> list);

 private:
  void releaseRetiredLists();

  platform::Services services_;
  platform::WorkerThread readerThread_;
  std::vector<std::unique_ptr<PortEntry>> retiredLists_;
  std::stop_source searchStop_;
  std::vector<char> narrowBuffer_;  // reader thread only; grows, never shrinks

  mutable std::mutex stringMutex_;
  std::u16string portName_;
  std::u16string logPath_;

  mutable std::mutex positionMutex_;
  Position position_;
  // A position the receiver left empty.
  void forgetPosition();

  mutable std::mutex healthMutex_;
  ChecksumWindow checksums_;
  ChecksumWindow::Time lastHeard_{};
  std::string searchFailure_;  // behind stringMutex_

  void takeForGnss(std::string_view sentence);
  // GGA and RMC positions, as the viewer has always read them.
  void dispatchPosition(std::string_view sentence);
  GnssTracker gnssTracker_;  // reader thread only
  std::function<void(std::string_view)> sentenceObserver_;
  std::uint64_t gnssPublished_ = 0;  // reader thread only
  std::atomic<bool> gnssReset_{false};
  mutable std::mutex gnssMutex_;
  GnssEpoch gnss_;

  // The user-interface thread replaces it while the reader appends.
  std::mutex logMutex_;
  std::unique_ptr<RawLog> log_;
  std::atomic<bool> logWaiting_{false};  // lets a pass skip the lock when nothing waits
};

}  // namespace veltrana

/*
 * Writes UTF-16 records to a log file and holds them in memory while the file cannot be written.
 * Each append first retries what is waiting, so stored records keep their order; every attempt
 * opens the file, writes and closes it again. The file name is claimed at the first write, with
 * numbered names as a fallback. RawLog itself takes no lock: the ReceiverContext methods guard it
 * with logMutex_ and pass its collected messages on after releasing that lock.
 */
#include "receiver/raw_log.h"

#include <array>
#include <bit>
#include <chrono>
#include <string>
#include <utility>

#include "platform/diagnostics.h"
#include "platform/text.h"
#include "receiver/receiver_context.h"

namespace veltrana {
namespace {

using platform::FileOutcome;
using platform::FileResult;

constexpr std::array<std::uint8_t, 2> kByteOrderMark = {0xFF, 0xFE};
constexpr std::array<std::uint8_t, 4> kLineEnd = {'\r', 0, '\n', 0};

// The number goes before the extension: track.txt with suffix 2 becomes track_2.txt in the same
// folder.
std::filesystem::path withSuffix(const std::filesystem::path& path, int suffix) {
  std::filesystem::path name = path.stem();
  name += "_";
  name += std::to_string(suffix);
  name += path.extension();
  return path.parent_path() / name;
}

void passOn(std::vector<std::string> lines) {
  for (const std::string& line : lines) platform::diagnoseLine(line);
}

// Up to a second for a lock that still holds records back when the log closes.
constexpr int kLastLockWaits = 20;
constexpr std::chrono::milliseconds kLockWaitPause{50};

}  // namespace

RawLog::RawLog(platform::Files& files, std::filesystem::path path)
    : files_(files), requested_(std::move(path)), path_(requested_) {}

void RawLog::close() {
  retry();
  // Drops already reported by recovered() are not counted again, since it sets dropped_ back to
  // zero.
  const std::uint64_t lost = waiting_.size() + dropped_;
  if (lost > 0) tell(std::to_string(lost) + " records were not written to " + path_.string());
  waiting_.clear();
  waitingBytes_ = 0;
  dropped_ = 0;
}

void RawLog::tell(std::string_view message) {
  news_.push_back(platform::diagnosticLine(platform::Source::RawLog, message));
}

void RawLog::append(Record record) {
  retry();
  // If records still wait after the retry, this one must queue behind them; writing it now would
  // put it ahead of older ones.
  if (waiting_.empty()) {
    FileResult result;
    const std::size_t written = writeInOrder(std::array{record}, result);
    if (result.done()) {
      if (trouble_ != Trouble::None) recovered();
      return;
    }
    troubled(result);
    // Handed to the system, stored or not: another copy could only double it.
    if (written == 1) return;
  }
  keep(record);
}

void RawLog::retry() {
  if (waiting_.empty()) return;
  FileResult result;
  // Records that went in are forgotten even if a later one, or the close, failed; keeping them
  // would write them twice.
  forget(writeInOrder(waiting_, result));
  if (result.done()) {
    recovered();
  } else {
    troubled(result);
  }
}

// One open, lock and close for all of them; stops at the first that fails.
template <typename Records>
std::size_t RawLog::writeInOrder(const Records& records, FileResult& result) {
  // A failed claim leaves claimed_ false, so the next write tries the names again from the first.
  if (!claimed_) {
    result = claimName();
    if (!result.done()) return 0;
  }
  platform::AppendFile file;
  result = files_.openForAppend(path_, file);
  if (!result.done()) return 0;
  std::size_t written = 0;
  for (const Record record : records) {
    result = writeWhole(file, record);
    if (!result.done()) break;
    ++written;
  }
  const FileResult closed = files_.close(file);
  // The first error wins; a failing close is reported only when all records went in, and written
  // then still counts them.
  if (result.done()) result = closed;
  return written;
}

FileResult RawLog::writeWhole(platform::AppendFile& file, Record record) {
  // The size before the write is the point to cut back to if only part of the record gets in.
  const std::uint64_t start = file.size;
  FileResult result =
      files_.append(file, start == 0 || lineOpen_ ? withPrefix(start, record) : record);
  if (result.done()) {
    // Cleared only by a complete write: a failed one that is cut back still leaves the older part
    // record at the end of the file.
    lineOpen_ = false;
  } else if (file.size != start && !files_.truncate(file, start)) {
    lineOpen_ = true;
  }
  return result;
}

// The byte-order mark before the first record of an empty file; after a part
// record that could not be taken back, the end of its line, so that this record
// starts a line of its own on a UTF-16 unit.
RawLog::Record RawLog::withPrefix(std::uint64_t start, Record record) {
  scratch_.clear();
  if (start == 0) {
    scratch_.assign(kByteOrderMark.begin(), kByteOrderMark.end());
  } else {
    // An odd size means half a unit was left: at 7 bytes one zero fills it to 8, and the line end
    // then brings the file to 12.
    if (start % 2 != 0) scratch_.push_back(0);
    scratch_.insert(scratch_.end(), kLineEnd.begin(), kLineEnd.end());
  }
  scratch_.insert(scratch_.end(), record.begin(), record.end());
  // The returned view is valid only until the next call, which refills scratch_.
  return scratch_;
}

FileResult RawLog::claimName() {
  for (int suffix = 1; suffix <= kMaxSuffix; ++suffix) {
    const std::filesystem::path candidate =
        suffix == 1 ? requested_ : withSuffix(requested_, suffix);
    FileResult result = files_.claim(candidate, claim_);
    // Only a name in use leads on to the next suffix; any other failure, such as a folder that
    // cannot be written, ends the search at once.
    if (result.outcome == FileOutcome::Taken) continue;
    if (!result.done()) return result;
    path_ = candidate;
    claimed_ = true;
    if (suffix > 1) {
      tell(requested_.string() + " is written by another running program; logging to " +
           path_.string());
    }
    return result;
  }
  return {FileOutcome::Failed, 0, "every name up to _99 is written by another running program"};
}

void RawLog::keep(Record record) {
  // The newest record is dropped, not the oldest: with 262,100 bytes waiting, a record of 44 still
  // fits the 262,144 allowed and one of 46 does not. The message goes out once until recovered()
  // resets dropsAnnounced_.
  if (waitingBytes_ + record.size() > kMaxWaitingBytes) {
    ++dropped_;
    if (!dropsAnnounced_) {
      dropsAnnounced_ = true;
      tell(trouble_ == Trouble::Locked
               ? path_.string() +
                     " stays locked by another program; dropping records until it is free"
               : "still cannot write " + path_.string() + "; dropping records until it can");
    }
    return;
  }
  waiting_.emplace_back(record.begin(), record.end());
  waitingBytes_ += record.size();
}

void RawLog::forget(std::size_t count) {
  for (; count > 0; --count) {
    waitingBytes_ -= waiting_.front().size();
    waiting_.pop_front();
  }
}

void RawLog::troubled(const FileResult& result) {
  // A lock alone is not reported, as it may pass before anything is lost. It also does not replace
  // Failed, so the recovery message still follows a failure that was announced.
  if (result.outcome == FileOutcome::Locked) {
    if (trouble_ == Trouble::None) trouble_ = Trouble::Locked;
    return;
  }
  if (trouble_ == Trouble::Failed) return;
  trouble_ = Trouble::Failed;
  tell("cannot write " + path_.string() + ": " + result.reason());
}

void RawLog::recovered() {
  // A lock that cleared without drops ends as silently as it began.
  if (trouble_ == Trouble::Failed || dropped_ > 0) {
    std::string line = "writing " + path_.string() + " again";
    if (dropped_ > 0) line += "; " + std::to_string(dropped_) + " records were dropped";
    tell(line);
  }
  trouble_ = Trouble::None;
  dropped_ = 0;
  dropsAnnounced_ = false;
}

void ReceiverContext::setLogging(std::u16string path) {
  loggingEnabled = true;
  // Made ready to open here, once, not for every record.
  std::filesystem::path native(platform::utf16ToUtf8(path));
  {
    std::lock_guard lock(stringMutex_);
    logPath_ = std::move(path);
  }
  std::unique_ptr<RawLog> old;
  {
    // stringMutex_ is already released here, so the two locks are never held together.
    std::lock_guard lock(logMutex_);
    // A reconnect keeps its file, and the name it has claimed.
    if (log_ && log_->requestedPath() == native) return;
    old = std::move(log_);
    logWaiting_ = false;
    if (services_.files != nullptr && !native.empty()) {
      log_ = std::make_unique<RawLog>(*services_.files, std::move(native));
    }
  }
  // The old log is out of reach of other threads by now, so its last write needs no lock and does
  // not hold up appendLog.
  if (old) {
    old->close();
    passOn(old->takeNews());
  }
}

void ReceiverContext::appendLog(std::u16string_view record) {
  std::vector<std::string> news;
  {
    std::lock_guard lock(logMutex_);
    if (!log_) return;
    // The file is little-endian UTF-16, so on such a machine the units in memory already are its
    // bytes; otherwise each is split low byte first, 0x0024 into 24 00.
    if constexpr (std::endian::native == std::endian::little) {
      log_->append({reinterpret_cast<const std::uint8_t*>(record.data()), record.size() * 2});
    } else {
      std::vector<std::uint8_t> bytes;
      for (const char16_t unit : record) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
      }
      log_->append(bytes);
    }
    logWaiting_.store(log_->waiting() > 0, std::memory_order_relaxed);
    if (log_->hasNews()) news = log_->takeNews();
  }
  // The sink may take locks of its own: never called with ours held.
  passOn(std::move(news));
}

void ReceiverContext::retryLog() {
  // Lets the reader call this on every pass without taking the lock; the flag is only a hint, and
  // log_ is checked again under the mutex.
  if (!logWaiting_.load(std::memory_order_relaxed)) return;
  std::vector<std::string> news;
  {
    std::lock_guard lock(logMutex_);
    if (!log_) return;
    log_->retry();
    logWaiting_.store(log_->waiting() > 0, std::memory_order_relaxed);
    news = log_->takeNews();
  }
  passOn(std::move(news));
}

void ReceiverContext::closeLog() {
  std::unique_ptr<RawLog> log;
  {
    std::lock_guard lock(logMutex_);
    // Once moved out, a late appendLog finds no log and returns, and the waits below run without
    // the lock.
    log = std::move(log_);
    logWaiting_ = false;
  }
  if (!log) return;
  // Records held back by another program's lock get a moment more at the end.
  for (int tries = 0; log->heldBackByLock() && services_.clock != nullptr && tries < kLastLockWaits;
       ++tries) {
    services_.clock->sleepFor(kLockWaitPause);
    log->retry();
  }
  log->close();
  passOn(log->takeNews());
}

}  // namespace veltrana

#pragma once
// This run's raw log file: records go in whole or not at all, in order, into
// a file no other running program writes. Records that cannot be written at
// once (a lock held by another program, a full disk, a folder that cannot be
// written) wait in memory, up to a bound, and go in with the next record that
// can be written. What the user should hear of it is collected as lines, for
// the owner to pass on once it holds no lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace veltrana {

class RawLog {
 public:
  using Record = std::span<const std::uint8_t>;

  // Records waiting in memory hold at most this many bytes: some 1,700
  // typical sentences, ten seconds of a 115200-baud line, minutes at 4800.
  static constexpr std::size_t kMaxWaitingBytes = 256 * 1024;
  // Names tried beside the one asked for: name_2.txt up to this suffix.
  static constexpr int kMaxSuffix = 99;

  RawLog(platform::Files& files, std::filesystem::path path);
  RawLog(const RawLog&) = delete;
  RawLog& operator=(const RawLog&) = delete;

  void append(Record record);
  // Writes the waiting records, if any.
  void retry();
  // A last try for the waiting records; tells how many never made it.
  void close();

  // Lines for the user since the last call.
  bool hasNews() const { return !news_.empty(); }
  std::vector<std::string> takeNews() { return std::exchange(news_, {}); }

  const std::filesystem::path& requestedPath() const { return requested_; }
  std::size_t waiting() const { return waiting_.size(); }
  // Records wait only because another program holds a lock on the file.
  bool heldBackByLock() const { return !waiting_.empty() && trouble_ == Trouble::Locked; }

 private:
  enum class Trouble { None, Locked, Failed };

  template <typename Records>
  std::size_t writeInOrder(const Records& records, platform::FileResult& result);
  platform::FileResult writeWhole(platform::AppendFile& file, Record record);
  Record withPrefix(std::uint64_t start, Record record);
  platform::FileResult claimName();
  void keep(Record record);
  void forget(std::size_t count);
  void troubled(const platform::FileResult& result);
  void recovered();
  void tell(std::string_view message);

  platform::Files& files_;
  std::filesystem::path requested_;
  // The file written to: the one asked for, or a free name beside it.
  std::filesystem::path path_;
  std::unique_ptr<platform::FileClaim> claim_;
  bool claimed_ = false;
  // An undo that failed left part of a record at the end of the file.
  bool lineOpen_ = false;
  std::deque<std::vector<std::uint8_t>> waiting_;
  std::size_t waitingBytes_ = 0;
  std::uint64_t dropped_ = 0;
  Trouble trouble_ = Trouble::None;
  bool dropsAnnounced_ = false;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::string> news_;
};

}  // namespace veltrana

/*
 * Keeps each file as a byte vector under its path and lets setters switch on failures that later
 * calls then report. Writing goes through openForAppend, which hands out a numbered handle, then
 * append or truncate, then close. Handles map to paths, so several can share one file's contents.
 * One mutex guards all of this state, and the free space is a single budget drawn on by every
 * append.
 */
#include "platform/testing/memory_files.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace veltrana::platform {

namespace {

const FileResult kNoSpace{FileOutcome::Failed, ENOSPC};
const FileResult kDenied{FileOutcome::Failed, EACCES};

}  // namespace

// The claim argument is left untouched and nothing is recorded, so claiming the same path again
// succeeds too. A missing file is created empty; an existing one keeps its contents.
FileResult MemoryFiles::claim(const std::filesystem::path& path, std::unique_ptr<FileClaim>&) {
  std::lock_guard lock(mutex_);
  if (unwritable_) return kDenied;
  if (taken_.contains(path)) return {FileOutcome::Taken};
  files_.try_emplace(path);
  return {};
}

FileResult MemoryFiles::openForAppend(const std::filesystem::path& path, AppendFile& file) {
  std::lock_guard lock(mutex_);
  // Counted before the refusals below, so failed opens are included.
  ++attempts_;
  if (unwritable_) return kDenied;
  if (locked_.contains(path)) return {FileOutcome::Locked};
  file.handle = nextHandle_++;
  // Looking the path up creates a missing file, but only after the refusals have passed.
  file.size = files_[path].size();
  open_[file.handle] = path;
  return {};
}

// Writes what fits and reports the rest as lack of space. With 10 bytes free, appending 16 stores
// 10, leaves 0 free and fails. The handle must be open, else at() throws.
FileResult MemoryFiles::append(AppendFile& file, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  Bytes& contents = files_[open_.at(file.handle)];
  const std::size_t room = freeSpace_.value_or(bytes.size());
  const std::size_t fits = std::min(room, bytes.size());
  contents.insert(contents.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(fits));
  // Updated after a short write too, so file.size includes the part that went in.
  file.size = contents.size();
  if (freeSpace_) *freeSpace_ -= fits;
  return fits == bytes.size() ? FileResult{} : kNoSpace;
}

bool MemoryFiles::truncate(AppendFile& file, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  Bytes& contents = files_[open_.at(file.handle)];
  // Growing a file this way is refused, and on failure both contents and file.size stay as they
  // were.
  if (truncateFails_ || size > contents.size()) return false;
  // Must come before the resize, while the old length is still known: cutting 26 bytes back to 16
  // returns 10 to the free space.
  if (freeSpace_) *freeSpace_ += contents.size() - size;
  contents.resize(size);
  file.size = size;
  return true;
}

FileResult MemoryFiles::close(AppendFile& file) {
  std::lock_guard lock(mutex_);
  // The handle is given up even when the close then reports a failure.
  open_.erase(file.handle);
  file.handle = -1;
  return closeFails_ ? FileResult{FileOutcome::Failed, EIO} : FileResult{};
}

bool MemoryFiles::createDirectories(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // Only this exact path is compared and recorded; its parents are not looked at.
  if (refusedFolders_.contains(path)) return false;
  foldersMade_.push_back(path);
  return true;
}

bool MemoryFiles::isWritableDirectory(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // A folder that was never made also counts as writable.
  return !refusedFolders_.contains(path) && !readOnlyFolders_.contains(path);
}

void MemoryFiles::refuseFolder(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  refusedFolders_.insert(path);
}

void MemoryFiles::setFolderReadOnly(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  readOnlyFolders_.insert(path);
}

std::vector<std::filesystem::path> MemoryFiles::foldersMade() const {
  std::lock_guard lock(mutex_);
  return foldersMade_;
}

void MemoryFiles::setFreeSpace(std::optional<std::size_t> bytes) {
  std::lock_guard lock(mutex_);
  freeSpace_ = bytes;
}

void MemoryFiles::setUnwritable(bool unwritable) {
  std::lock_guard lock(mutex_);
  unwritable_ = unwritable;
}

void MemoryFiles::setLocked(const std::filesystem::path& path, bool locked) {
  std::lock_guard lock(mutex_);
  if (locked) {
    locked_.insert(path);
  } else {
    locked_.erase(path);
  }
}

// The file is also made to exist, so exists() and fileCount() see it.
void MemoryFiles::setTakenByAnother(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  taken_.insert(path);
  files_.try_emplace(path);
}

void MemoryFiles::setTruncateFails(bool fails) {
  std::lock_guard lock(mutex_);
  truncateFails_ = fails;
}

void MemoryFiles::setCloseFails(bool fails) {
  std::lock_guard lock(mutex_);
  closeFails_ = fails;
}

void MemoryFiles::setContents(const std::filesystem::path& path, Bytes bytes) {
  std::lock_guard lock(mutex_);
  // Replaces the file without drawing on the free space.
  files_[path] = std::move(bytes);
}

MemoryFiles::Bytes MemoryFiles::contents(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(path);
  return found == files_.end() ? Bytes{} : found->second;
}

bool MemoryFiles::exists(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  return files_.contains(path);
}

std::size_t MemoryFiles::fileCount() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

int MemoryFiles::attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

std::vector<std::string> MemoryFiles::recordTexts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& [path, bytes] : files_) {
    // Skips a leading FF FE. After it, the bytes 41 00 0D 00 0A 00 give the line "A\r\n": the
    // first byte of each pair is kept and the second ignored.
    std::size_t at = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE ? 2 : 0;
    std::string line;
    // Needs a whole pair, so an odd last byte is left out.
    for (; at + 1 < bytes.size(); at += 2) {
      line += static_cast<char>(bytes[at]);
      if (line.ends_with("\r\n")) lines.push_back(std::exchange(line, {}));
    }
    // Text after the last line end still counts as a line, and it is not joined to the next file.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace veltrana::platform

#include "platform/linux/registry_save.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "platform/linux/files_linux.h"
#include "platform/registry_document.h"

namespace veltrana::platform {

namespace fs = std::filesystem;

namespace {

// Another run holds the lock only while it reads and writes a small file.
constexpr std::chrono::milliseconds kLockPoll{20};
constexpr int kLockPolls = 100;
// Each round that finds the file replaced by another run's rename starts over.
constexpr int kRounds = 5;

std::string errnoText(int number = errno) { return std::strerror(number); }

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string lock(int fd, Clock& clock) {
  for (int polls = 0;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return "cannot lock it: " + errnoText();
    if (polls++ == kLockPolls) return "another program keeps it locked";
    clock.sleepFor(kLockPoll);
  }
}

// A new file renamed over the old one survives a crash whole, but it is a new
// inode: only right when no other link, owner or attribute would be lost.
bool renameKeepsEverything(int fd, const struct stat& status) {
  if (status.st_nlink != 1) return false;
  if (::flistxattr(fd, nullptr, 0) > 0) return false;  // ACLs, security labels
  const bool ours = status.st_uid == ::geteuid() && status.st_gid == ::getegid();
  return ours || ::geteuid() == 0;
}

struct Replacement {
  bool done = false;  // false: write in place instead
  std::string problem;
};

Replacement replaceByRename(const fs::path& target, const struct stat& status,
                            const std::string& bytes) {
  std::string name = ".";
  name.append(target.filename().string()).append(".XXXXXX");
  std::string pattern = (target.parent_path() / name).string();
  Descriptor temporary(::mkstemp(pattern.data()));
  if (temporary.get() < 0) return {};  // a folder we may not add to
  auto give_up = [&] {
    ::unlink(pattern.c_str());
    return Replacement{};
  };
  if ((status.st_uid != ::geteuid() || status.st_gid != ::getegid()) &&
      ::fchown(temporary.get(), status.st_uid, status.st_gid) != 0) {
    return give_up();
  }
  if (::fchmod(temporary.get(), status.st_mode & 07777) != 0) return give_up();
  if (!writeAll(temporary.get(), bytes) || ::fsync(temporary.get()) != 0 || !temporary.close()) {
    const int error = errno;
    ::unlink(pattern.c_str());
    return {true, errnoText(error)};
  }
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(pattern.c_str());
    return {true, errnoText(error)};
  }
  Descriptor folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return {true, {}};
}

// Only the bytes from the first change on are written; room for a longer
// file is claimed first, so a full disk leaves the old file as it was.
std::string writeInPlace(int fd, const std::string& old, const std::string& updated) {
  const auto first = std::mismatch(old.begin(), old.end(), updated.begin(), updated.end());
  const auto from = static_cast<std::size_t>(first.first - old.begin());
  if (updated.size() > old.size()) {
    const int error = ::posix_fallocate(fd, static_cast<off_t>(old.size()),
                                        static_cast<off_t>(updated.size() - old.size()));
    if (error != 0) {
      if (::ftruncate(fd, static_cast<off_t>(old.size())) != 0) {
        // The old bytes are untouched either way.
      }
      return errnoText(error);
    }
  }
  if (!writeAllAt(fd, std::string_view(updated).substr(from), from)) {
    const int error = errno;
    if (writeAllAt(fd, std::string_view(old).substr(from), from)) {
      if (::ftruncate(fd, static_cast<off_t>(old.size())) != 0) {
        // The old bytes are back; a longer tail of claimed room may remain.
      }
    }
    return errnoText(error);
  }
  if (updated.size() < old.size() && ::ftruncate(fd, static_cast<off_t>(updated.size())) != 0) {
    return errnoText();
  }
  if (::fsync(fd) != 0) return errnoText();
  return {};
}

}  // namespace

std::string saveRegistryNumber(const fs::path& file, std::u16string_view keyPath,
                               std::u16string_view name, std::uint32_t value, Clock& clock) {
  for (int round = 0; round < kRounds; ++round) {
    std::error_code error;
    const fs::path target = fs::canonical(file, error);  // through symlinks
    if (error) return error.message();
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) return errnoText();
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    // Checked by the mode bits, since root may write whatever the bits say.
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "the file is read-only";
    Descriptor opened(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (opened.get() < 0) return errnoText();
    if (auto problem = lock(opened.get(), clock); !problem.empty()) return problem;
    struct stat locked {};
    struct stat now {};
    if (::fstat(opened.get(), &locked) != 0) return errnoText();
    if (::stat(target.c_str(), &now) != 0 || !sameFile(locked, now)) continue;

    std::string readError;
    const auto old = readAll(opened.get(), kMaxRegistryFileBytes, readError);
    if (!old) return "cannot read it again: " + readError;
    const RegistryDocument document(
        std::span(reinterpret_cast<const std::uint8_t*>(old->data()), old->size()));
    const std::string updated = document.withNumber(keyPath, name, value);
    if (updated == *old) return {};
    if (renameKeepsEverything(opened.get(), locked)) {
      const Replacement replacement = replaceByRename(target, locked, updated);
      if (replacement.done) return replacement.problem;
    }
    return writeInPlace(opened.get(), *old, updated);
  }
  return "it was replaced again and again while saving";
}

}  // namespace veltrana::platform

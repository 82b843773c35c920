/*
 * Decides whether a tty is free, opens it, and keeps one record per device for the whole process.
 * DeviceClaim::open lets openChecked look at the lock file, other processes' descriptors, the
 * flock and exclusive mode, then enters the descriptor in heldTable(). The first descriptor of a
 * device writes the lock file and stores the line settings; the destructor of the last one puts
 * the settings back and removes the file. Table entries are reached under one mutex, which
 * openChecked's callers must not hold, as holdsDevice() takes it.
 */
#include "platform/linux/device_claim.h"

// termios2 comes from <asm/termbits.h>, which clashes with <termios.h>.
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

namespace veltrana::platform {

namespace fs = std::filesystem;

namespace {

// What this process holds of one device, over all its descriptors.
struct Held {
  int descriptors = 0;
  termios2 original{};
  bool haveOriginal = false;
  fs::path lockFile;  // ours; empty when none could be written
};

struct HeldTable {
  std::mutex mutex;
  // Keyed by device number, so two paths to one tty share an entry and its count.
  std::map<dev_t, Held> devices;
};

void removeLockFilesAtExit();

// Never destroyed, so the exit handler can still reach it.
HeldTable& heldTable() {
  static HeldTable* table = [] {
    auto* made = new HeldTable;
    std::atexit(removeLockFilesAtExit);
    return made;
  }();
  return *table;
}

// A run that ends without closing its ports (exit() from anywhere) still
// leaves no lock files behind.
void removeLockFilesAtExit() {
  HeldTable& table = heldTable();
  std::lock_guard lock(table.mutex);
  for (auto& [device, held] : table.devices) {
    if (!held.lockFile.empty()) ::unlink(held.lockFile.c_str());
    // Emptied so that a destructor running later does not unlink a file another program has made
    // since.
    held.lockFile.clear();
  }
}

bool holdsDevice(dev_t device) {
  HeldTable& table = heldTable();
  std::lock_guard lock(table.mutex);
  return table.devices.contains(device);
}

std::string programOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::optional<int> pidFromName(const char* name) {
  char* end = nullptr;
  const long pid = std::strtol(name, &end, 10);
  // "4321" gives 4321; "self", "12ab" and "0" give nothing.
  if (end == name || *end != '\0' || pid <= 0) return std::nullopt;
  return static_cast<int>(pid);
}

bool processHolds(int pid, dev_t device) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (fds == nullptr) return false;  // gone, or not ours to look into
  bool found = false;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    struct stat info {};
    const std::string fd = folder + "/" + entry->d_name;
    // stat follows the link to the open file, so the device is compared by number and the name it
    // was opened under does not matter.
    if (::stat(fd.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does but
// belongs to another user.
bool alive(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string groupName(gid_t gid) {
  std::vector<char> buffer(4096);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::to_string(gid);
  }
  return found->gr_name;
}

OpenFailure failure(OpenError error, const std::string& path, int code = 0) {
  return OpenFailure::of(error, path, code);
}

OpenFailure heldBy(OpenError error, const std::string& path, const DeviceHolder& holder) {
  OpenFailure f = failure(error, path);
  f.holderPid = holder.pid;
  f.holderProgram = holder.program;
  return f;
}

OpenFailure openError(int code, const std::string& path, const struct stat& info) {
  switch (code) {
    case EACCES:
    case EPERM: {
      // With mode 0660 the group is named; with 0640 it is not, since 0040 alone lacks the write
      // bit.
      OpenFailure f = failure(OpenError::PermissionDenied, path, code);
      // Joining the group helps only when the group may read and write.
      if ((info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
        f.group = groupName(info.st_gid);
      return f;
    }
    case EBUSY:  // TIOCEXCL keeps everyone but root out
      return failure(OpenError::Exclusive, path, code);
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return failure(OpenError::Missing, path, code);
    default:
      return failure(OpenError::Failed, path, code);
  }
}

// Runs every check before and after the open; the descriptor is returned
// open and flocked, or -1 with why filled in.
int openChecked(const std::string& path, bool exclusive, const fs::path& lockDir,
                termios2& settings, dev_t& device, OpenFailure& why) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // info is still all zero here, so openError() finds no group bits and names no group.
    why = errno == ENOENT ? failure(OpenError::Missing, path, errno) : openError(errno, path, info);
    return -1;
  }
  device = info.st_rdev;
  const fs::path lockFile = lockFileFor(lockDir, path);
  if (auto holder = liveLockHolder(lockFile)) {
    why = heldBy(OpenError::Locked, path, *holder);
    why.lockFile = lockFile.string();
    return -1;
  }
  if (S_ISCHR(info.st_mode)) {
    // Looked for before the open, because opening a tty can already raise its modem control lines.
    if (auto holder = otherHolderOf(info.st_rdev)) {
      why = heldBy(OpenError::InUse, path, *holder);
      return -1;
    }
  }
  // Without O_NONBLOCK the open could wait for a carrier signal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = openError(errno, path, info);
    return -1;
  }
  auto refuse = [&](OpenFailure reason) {
    ::close(fd);
    why = std::move(reason);
    return -1;
  };
  // Doubles as the reading of the original settings, so it must come before anything changes the
  // line.
  if (::ioctl(fd, TCGETS2, &settings) != 0) return refuse(failure(OpenError::NotATerminal, path));
  // flock belongs to the open file, not the process, so our own opens compete too: shared ones
  // coexist, an exclusive one tolerates no other.
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    DeviceHolder self{static_cast<int>(::getpid()), "this program"};
    return refuse(holdsDevice(info.st_rdev) ? heldBy(OpenError::InUse, path, self)
                                            : failure(OpenError::InUse, path));
  }
  // Root opens past TIOCEXCL, so ask; our own exclusive opens failed the flock.
  int excl = 0;
  if (::ioctl(fd, TIOCGEXCL, &excl) == 0 && excl != 0) {
    return refuse(failure(OpenError::Exclusive, path, EBUSY));
  }
  return fd;
}

enum class LockResult { Written, NotWritten, HeldByOther };

LockResult writeLockFile(const fs::path& lockFile) {
  char text[16];
  // PID 4321 becomes six spaces, the digits and a newline, 11 bytes in all.
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  // A stale file costs the first attempt: it is unlinked and the second creates a new one. O_EXCL
  // lets only one program win that creation.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const auto length = static_cast<ssize_t>(std::char_traits<char>::length(text));
      const bool whole = ::write(fd, text, static_cast<std::size_t>(length)) == length;
      ::close(fd);
      if (whole) return LockResult::Written;
      ::unlink(lockFile.c_str());
      return LockResult::NotWritten;
    }
    if (errno != EEXIST) return LockResult::NotWritten;  // no such folder, or not ours to write
    if (liveLockHolder(lockFile)) return LockResult::HeldByOther;
    ::unlink(lockFile.c_str());  // stale: its process is gone
  }
  return LockResult::NotWritten;
}

}  // namespace

std::optional<DeviceHolder> otherHolderOf(dev_t device) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  const int self = static_cast<int>(::getpid());
  std::optional<DeviceHolder> holder;
  while (const dirent* entry = ::readdir(proc)) {
    const auto pid = pidFromName(entry->d_name);
    if (!pid || *pid == self || !processHolds(*pid, device)) continue;
    holder = DeviceHolder{*pid, programOf(*pid)};
    break;
  }
  ::closedir(proc);
  return holder;
}

fs::path lockFileFor(const fs::path& lockDir, const std::string& devicePath) {
  std::error_code error;
  // A link such as /dev/gps to /dev/ttyUSB0 resolves first, so both names lead to LCK..ttyUSB0; an
  // unresolvable path keeps its own last part.
  fs::path real = fs::canonical(devicePath, error);
  if (error) real = devicePath;
  return lockDir / ("LCK.." + real.filename().string());
}

std::optional<DeviceHolder> liveLockHolder(const fs::path& lockFile) {
  std::ifstream in(lockFile);
  long pid = 0;
  // The upper bound, 1073741823, keeps the cast to int in range. Text that is no number counts as
  // no holder.
  if (!(in >> pid) || pid <= 0 || pid > 0x3FFFFFFF) return std::nullopt;
  const int holder = static_cast<int>(pid);
  if (holder == static_cast<int>(::getpid()) || !alive(holder)) return std::nullopt;
  return DeviceHolder{holder, programOf(holder)};
}

std::unique_ptr<DeviceClaim> DeviceClaim::open(const std::string& path, bool exclusive,
                                               const fs::path& lockDir, OpenFailure& why) {
  why = {};
  termios2 settings{};
  dev_t device = 0;
  const int fd = openChecked(path, exclusive, lockDir, settings, device, why);
  if (fd < 0) return nullptr;
  HeldTable& table = heldTable();
  std::lock_guard lock(table.mutex);
  // Creates the entry when the device is new, which is why the refusal below has to erase it.
  Held& held = table.devices[device];
  if (held.descriptors == 0) {
    const fs::path lockFile = lockFileFor(lockDir, path);
    switch (writeLockFile(lockFile)) {
      case LockResult::Written:
        held.lockFile = lockFile;
        break;
      // A lock folder we cannot write to does not stop the open; lockFile stays empty and nothing
      // is unlinked later.
      case LockResult::NotWritten:
        break;
      case LockResult::HeldByOther: {  // locked between our look and our write
        table.devices.erase(device);
        ::close(fd);
        why = failure(OpenError::Locked, path);
        why.lockFile = lockFile.string();
        if (auto holder = liveLockHolder(lockFile)) {
          why.holderPid = holder->pid;
          why.holderProgram = holder->program;
        }
        return nullptr;
      }
    }
    // Taken for the first descriptor only: a later open would read settings we may have changed
    // ourselves.
    held.original = settings;
    held.haveOriginal = true;
  }
  ++held.descriptors;
  if (exclusive) ::ioctl(fd, TIOCEXCL);
  return std::unique_ptr<DeviceClaim>(new DeviceClaim(fd, device, exclusive));
}

OpenFailure DeviceClaim::check(const std::string& path, const fs::path& lockDir) {
  OpenFailure why;
  termios2 settings{};
  dev_t device = 0;
  // Asks for a shared lock, so our own shared claims do not make the check fail, and closing the
  // descriptor drops that lock again.
  const int fd = openChecked(path, false, lockDir, settings, device, why);
  if (fd >= 0) ::close(fd);
  return why;
}

DeviceClaim::~DeviceClaim() {
  if (exclusive_) ::ioctl(fd_, TIOCNXCL);
  HeldTable& table = heldTable();
  std::lock_guard lock(table.mutex);
  auto found = table.devices.find(device_);
  // With two claims on one device, the first to go takes the count from 2 to 1 and leaves the line
  // alone; the second takes it to 0 and restores it. Restoring needs fd_ open, so the close comes
  // last.
  if (found != table.devices.end() && --found->second.descriptors <= 0) {
    Held& held = found->second;
    // The search set rates and raw mode; the next program finds the line as it was.
    if (held.haveOriginal) ::ioctl(fd_, TCSETS2, &held.original);
    if (!held.lockFile.empty()) ::unlink(held.lockFile.c_str());
    table.devices.erase(found);
  }
  ::close(fd_);
}

}  // namespace veltrana::platform

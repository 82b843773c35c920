/*
 * Turns SIGINT and SIGTERM into calls of onSignal on a thread of its own, where ordinary code may
 * run, unlike in a signal handler. The signals are blocked and read from a signalfd; an eventfd
 * tells the thread to leave when the watch is destroyed.
 */
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/stop_signals.h"

namespace veltrana::platform {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

class LinuxStopSignalWatch final : public StopSignalWatch {
 public:
  LinuxStopSignalWatch(int signals, int wake, std::function<void()> onSignal)
      : signals_(signals),
        wake_(wake),
        thread_([this, onSignal = std::move(onSignal)] { watch(onSignal); }) {}

  ~LinuxStopSignalWatch() override {
    const std::uint64_t one = 1;
    // The count is never read back, so wake_ stays readable and the thread cannot miss it, even if
    // it is inside onSignal now.
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // Joined before the descriptors close, as the thread still polls them. onSignal must not
    // destroy the watch: the thread would be joining itself.
    thread_.join();
    ::close(signals_);
    ::close(wake_);
  }
  LinuxStopSignalWatch(const LinuxStopSignalWatch&) = delete;
  LinuxStopSignalWatch& operator=(const LinuxStopSignalWatch&) = delete;

 private:
  void watch(const std::function<void()>& onSignal) const {
    while (true) {
      pollfd ready[2] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at first, so a signal arriving together with the shutdown no longer calls onSignal.
      if (ready[1].revents != 0) return;
      signalfd_siginfo taken{};
      if (::read(signals_, &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {
        onSignal();
      }
    }
  }

  const int signals_;
  const int wake_;
  // Declared last, because the thread starts during construction and uses both descriptors at
  // once.
  std::thread thread_;
};

}  // namespace

std::unique_ptr<StopSignalWatch> watchStopSignals(std::function<void()> onSignal) {
  const sigset_t set = stopSignals();
  // New threads inherit this mask, so call it before starting others: a thread with the signals
  // unblocked could still take one.
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return nullptr;
  const int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (signals < 0 || wake < 0) {
    if (signals >= 0) ::close(signals);
    if (wake >= 0) ::close(wake);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return nullptr;
  }
  // Ignored ones (a shell's background job ignores SIGINT) would never reach the watch.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  return std::make_unique<LinuxStopSignalWatch>(signals, wake, std::move(onSignal));
}

}  // namespace veltrana::platform

#pragma once
// Work handed to the user-interface thread from any thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace veltrana::platform {

class PostQueue {
 public:
  // wake is called after each post, outside the lock, to rouse a loop that
  // waits somewhere else (the window system's event wait).
  explicit PostQueue(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  static constexpr bool kRunsWhileBusy = true;

  // whileBusy work also runs while a busy loop waits (see runPending).
  void post(std::function<void()> work, bool whileBusy = false);
  void clear();
  // Runs what is queued now, or with onlyWhileBusy only the work posted as
  // such, keeping the rest in order; work posted meanwhile waits for the next call.
  void runPending(bool onlyWhileBusy = false);
  // Waits until work arrives (when busy, only work that runs while busy), a
  // poke, an end request or the time is up.
  void waitFor(std::chrono::milliseconds limit, bool busy = false);
  // Wakes a waiting loop without giving it work.
  void poke();
  // Ends the modal loop from any thread.
  void requestEnd(int result);
  bool endRequested(int& result) const;
  void resetEnd();

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  struct Work {
    std::function<void()> run;
    bool whileBusy = false;
  };
  bool hasWorkLocked(bool busy) const;

  std::deque<Work> work_;
  bool ended_ = false;
  bool poked_ = false;
  int result_ = 0;
};

}  // namespace veltrana::platform

/*
 * Passes work and signals between threads under one mutex. Producers change the state while
 * holding the lock, then notify the waiter and call the wake function after releasing it; the
 * consumer takes a batch out under the lock and runs it unlocked, so work may itself post, poke or
 * request the end.
 */
#include "platform/post_queue.h"

namespace veltrana::platform {

void PostQueue::post(std::function<void()> work, bool whileBusy) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back({std::move(work), whileBusy});
  }
  arrived_.notify_one();
  if (wake_) wake_();
}

void PostQueue::clear() {
  // Declared before the lock so that it is destroyed after the unlock: whatever the dropped work
  // captured is then free to use the queue in its destructors.
  std::deque<Work> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(work_);
}

void PostQueue::runPending(bool onlyWhileBusy) {
  std::deque<Work> batch;
  {
    std::lock_guard lock(mutex_);
    if (onlyWhileBusy) {
      std::deque<Work> kept;
      for (auto& work : work_) (work.whileBusy ? batch : kept).push_back(std::move(work));
      work_.swap(kept);
    } else {
      batch.swap(work_);
    }
  }
  for (auto& work : batch) work.run();
}

bool PostQueue::hasWorkLocked(bool busy) const {
  if (!busy) return !work_.empty();
  for (const auto& work : work_) {
    if (work.whileBusy) return true;
  }
  return false;
}

void PostQueue::waitFor(std::chrono::milliseconds limit, bool busy) {
  std::unique_lock lock(mutex_);
  // A poke is used up by this wait, but an end request stays set, so later waits return at once
  // until resetEnd.
  arrived_.wait_for(lock, limit, [this, busy] { return hasWorkLocked(busy) || ended_ || poked_; });
  poked_ = false;
}

void PostQueue::poke() {
  {
    std::lock_guard lock(mutex_);
    poked_ = true;
  }
  arrived_.notify_one();
  if (wake_) wake_();
}

void PostQueue::requestEnd(int result) {
  {
    std::lock_guard lock(mutex_);
    // The first result wins; later requests before resetEnd do not change it.
    if (!ended_) result_ = result;
    ended_ = true;
  }
  arrived_.notify_one();
  if (wake_) wake_();
}

bool PostQueue::endRequested(int& result) const {
  std::lock_guard lock(mutex_);
  result = result_;
  return ended_;
}

void PostQueue::resetEnd() {
  std::lock_guard lock(mutex_);
  ended_ = false;
  result_ = 0;
}

}  // namespace veltrana::platform

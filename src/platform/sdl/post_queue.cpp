/*
 * Hands posted work to the thread that waits and runs it, and carries pokes and an end request
 * beside it. One mutex guards this state; wake_ is called after it is released.
 */
#include "platform/sdl/post_queue.h"

namespace veltrana::platform {

void PostQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  arrived_.notify_one();
  if (wake_) wake_();
}

void PostQueue::clear() {
  // Declared before the lock, so the dropped jobs are destroyed after it is released and their
  // destructors may post.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(work_);
}

void PostQueue::runPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(work_);
  }
  // Runs unlocked, so a job may post; its new work waits for the next call.
  for (auto& work : batch) work();
}

void PostQueue::waitFor(std::chrono::milliseconds limit, bool ignoreWork) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, limit, [this, ignoreWork] {
    return (!ignoreWork && !work_.empty()) || ended_ || poked_;
  });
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
    // The first request's result stands until resetEnd.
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

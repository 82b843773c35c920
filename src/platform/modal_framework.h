#pragma once
// What every front shares: the modal run, posting and ending.
#include <memory>

#include "platform/framework.h"
#include "platform/post_queue.h"

namespace veltrana::platform {

class ModalFramework : public Framework {
 public:
  int runModal(Dialog& dialog) override;
  void endModal(int result) override { queue_.requestEnd(result); }
  void post(std::function<void()> work) override { queue_.post(std::move(work)); }
  void postRepaint(std::function<void()> work) override {
    queue_.post(std::move(work), PostQueue::kRunsWhileBusy);
  }
  void discardPosted() override { queue_.clear(); }
  void runBusy(const std::function<void()>& work, const std::function<void()>& cancel) override;

 protected:
  explicit ModalFramework(std::function<void()> wake = {}) : queue_(std::move(wake)) {}
  void paintAll(const MessageMap& map);
  // Handles what the front has to say (window events) and waits for more.
  virtual void dispatchFrontEvents(const MessageMap& map) = 0;
  // On the thread that ran the dialog, as its modal run ends.
  virtual void modalEnded() {}
  PostQueue& queue() { return queue_; }
  // True while runBusy waits: only repaints may wake the loop then.
  bool busy() const { return busy_; }

 private:
  PostQueue queue_;
  MessageMap map_;  // of the dialog being run
  bool busy_ = false;
};

}  // namespace veltrana::platform

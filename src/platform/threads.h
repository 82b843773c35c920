#pragma once
// Worker threads that can always be asked to stop and be joined.
#include <functional>
#include <stop_token>
#include <thread>

namespace veltrana::platform {

class WorkerThread {
 public:
  WorkerThread() = default;
  explicit WorkerThread(std::function<void(std::stop_token)> body) : thread_(std::move(body)) {}

  bool running() const { return thread_.joinable(); }
  // Safe to call on a thread that already ended by itself, or never started.
  void stopAndJoin() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
  }

 private:
  std::jthread thread_;
};

}  // namespace veltrana::platform

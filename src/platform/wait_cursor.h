#pragma once

namespace veltrana::platform {

// Shown while a long search holds the user-interface thread.
class WaitCursor {
 public:
  virtual ~WaitCursor() = default;
  virtual void show() = 0;
  virtual void restore() = 0;
};

}  // namespace veltrana::platform

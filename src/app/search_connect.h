#pragma once
// The connect the program runs on a tap: the host's devices read again, the
// search with a record of every try, and the reason told when nothing was
// found.
#include <functional>
#include <string>
#include <vector>

#include "app/viewer_dialog.h"

namespace veltrana {

struct SearchOptions {
  std::function<void()> beforeSearch;        // reads the host's devices again
  bool verbose = false;                      // one diagnostic line per try
  std::vector<std::u16string> namedDevices;  // --device, tried first in this order
  // After the reason went to the diagnostics; on the searching thread.
  std::function<void(const std::string& reason)> onNothingFound;
};

ViewerDialog::ConnectProcedure searchingConnect(SearchOptions options);

}  // namespace veltrana

#pragma once
// One sink for every message meant for the user beside the pages: failures a
// role could not hide, the search trace, log trouble. main() decides where it
// goes (stderr by default); tests install their own to look at the lines.
#include <functional>
#include <string_view>
#include <utility>

namespace veltrana::platform {

using DiagnosticSink = std::function<void(std::string_view line)>;

// Lines carry no trailing newline. Safe to call from any thread.
void diagnose(std::string_view line);

// Replaces the sink and returns the one it replaces; an empty sink restores stderr.
DiagnosticSink setDiagnosticSink(DiagnosticSink sink);

// Installs a sink for a scope and puts the earlier one back after it.
class ScopedDiagnosticSink {
 public:
  explicit ScopedDiagnosticSink(DiagnosticSink sink)
      : previous_(setDiagnosticSink(std::move(sink))) {}
  ~ScopedDiagnosticSink() { setDiagnosticSink(std::move(previous_)); }
  ScopedDiagnosticSink(const ScopedDiagnosticSink&) = delete;
  ScopedDiagnosticSink& operator=(const ScopedDiagnosticSink&) = delete;

 private:
  DiagnosticSink previous_;
};

}  // namespace veltrana::platform

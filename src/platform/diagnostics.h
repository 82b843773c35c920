#pragma once
// One sink for every message meant for the user beside the pages: failures a
// role could not hide, the search trace, log trouble. Each line begins with
// its source, added here, so that callers pass the message alone. The lines
// go to stderr unless a sink is set: main() leaves them there, tests install
// their own to look at the lines.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace veltrana::platform {

// Who speaks: "veltrana: ", "search: " (the search's trace) or "raw log: ".
enum class Source { Program, Search, RawLog };

using DiagnosticSink = std::function<void(std::string_view line)>;

// The line the user sees: the source's prefix, then the message. A message of
// several lines gets it on its first only.
std::string diagnosticLine(Source source, std::string_view message);

// Messages carry no trailing newline. Safe to call from any thread.
void diagnose(Source source, std::string_view message);
// A line made earlier by diagnosticLine, for a part that collects its lines
// under a lock of its own and hands them on once it holds none (the raw log).
void diagnoseLine(std::string_view line);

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

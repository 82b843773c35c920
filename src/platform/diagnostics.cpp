#include "platform/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace veltrana::platform {
namespace {

std::mutex sinkMutex;
DiagnosticSink currentSink;

void writeToStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

void diagnose(std::string_view line) {
  // Held while the sink runs so lines from two threads never interleave.
  std::lock_guard lock(sinkMutex);
  if (currentSink) {
    currentSink(line);
  } else {
    writeToStderr(line);
  }
}

DiagnosticSink setDiagnosticSink(DiagnosticSink sink) {
  std::lock_guard lock(sinkMutex);
  return std::exchange(currentSink, std::move(sink));
}

}  // namespace veltrana::platform

/*
 * Turns a source and a message into one prefixed line and hands it, under the mutex that also
 * guards the swapping of sinks, to the installed sink or else to stderr.
 */
#include "platform/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace veltrana::platform {
namespace {

// Not recursive, so a sink must not call diagnose, diagnoseLine or setDiagnosticSink itself.
std::mutex sinkMutex;
DiagnosticSink currentSink;

void writeToStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::string_view prefixOf(Source source) {
  switch (source) {
    case Source::Program:
      return "veltrana: ";
    case Source::Search:
      return "search: ";
    case Source::RawLog:
      return "raw log: ";
  }
  return {};
}

}  // namespace

std::string diagnosticLine(Source source, std::string_view message) {
  std::string line(prefixOf(source));
  line += message;
  return line;
}

void diagnose(Source source, std::string_view message) {
  diagnoseLine(diagnosticLine(source, message));
}

void diagnoseLine(std::string_view line) {
  // Held while the sink runs so lines from two threads never interleave.
  std::lock_guard lock(sinkMutex);
  if (currentSink) {
    currentSink(line);
  } else {
    writeToStderr(line);
  }
}

DiagnosticSink setDiagnosticSink(DiagnosticSink sink) {
  // Waits for a line being written, so the replaced sink is no longer running when it is returned.
  std::lock_guard lock(sinkMutex);
  return std::exchange(currentSink, std::move(sink));
}

}  // namespace veltrana::platform

// Arbitrary bytes, cut into arbitrary reads, through framing, checksum,
// dispatch, the parsers and the log record. Aborts when a logged record is not
// a valid sentence or the accumulator outgrows its bound.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/memory_files.h"
#include "platform/text.h"
#include "receiver/checksum.h"
#include "receiver/coordinate.h"
#include "receiver/nmea_text.h"
#include "receiver/receiver_context.h"
#include "receiver/sentence_framer.h"

namespace {

using namespace veltrana;

const std::filesystem::path kLogPath = "fuzz.txt";

// Every record logged so far must be a valid sentence ended by CR LF, after
// the byte-order mark; the file is emptied after each look so it stays small.
void checkLoggedRecords(platform::MemoryFiles& files) {
  const platform::MemoryFiles::Bytes bytes = files.contents(kLogPath);
  if (bytes.empty()) return;
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE || bytes.size() % 2 != 0) {
    std::abort();
  }
  std::u16string text;
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  }
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find(u"\r\n", start);
    if (end == std::u16string::npos) std::abort();
    const std::u16string_view record(text.data() + start, end - start);
    std::vector<char> narrow(record.size() + 1);
    const std::size_t length = toNarrow(record, narrow);
    if (length != record.size() || !checksumMatches({narrow.data(), length})) std::abort();
    start = end + 2;
  }
  files.setContents(kLogPath, {});
}

// The coordinate rule must read as strtol and strtod do.
void checkCoordinateRule(const std::string& text) {
  const std::string t = text.empty() ? "0" : text;
  const std::size_t zero = t.find('\0');
  const std::string terminated = t.substr(0, zero);
  for (const std::size_t offset : {std::size_t{2}, std::size_t{3}}) {
    if (zero != std::string::npos) break;  // the C conversions would stop early
    const double minutes =
        offset < t.size() ? std::strtod(terminated.c_str() + offset, nullptr) : 0.0;
    const double degrees = static_cast<double>(std::strtol(terminated.c_str(), nullptr, 10) / 100);
    const double expected = minutes / 60.0 + degrees;
    const double actual = parseCoordinate(text, offset, 1);
    if (std::isnan(expected) ? !std::isnan(actual) : actual != expected) std::abort();
  }
}

void exerciseDirectCalls(ReceiverContext& context, const std::string& text) {
  const std::u16string wide(text.begin(), text.end());
  context.verifyChecksum(std::u16string_view(wide));
  context.dispatchSentence(std::u16string_view(wide));
  std::array<char, 8> small;
  std::size_t position = 0;
  while (
      ReceiverContext::nextField(small.data(), small.size(), text.data(), position, text.size())) {
  }
  checkCoordinateRule(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::MemoryFiles files;
  platform::Services services;
  services.files = &files;
  ReceiverContext context(services);
  context.setLogging(kLogPath.u16string());
  SentenceFramer framer(context);
  FuzzedDataProvider input(data, size);
  while (input.remaining_bytes() > 0) {
    // Mostly port-sized reads, sometimes far larger ones.
    const std::size_t length = input.ConsumeBool()
                                   ? input.ConsumeIntegralInRange<std::size_t>(0, 60)
                                   : input.ConsumeIntegralInRange<std::size_t>(0, 3000);
    const std::vector<std::uint8_t> read = input.ConsumeBytes<std::uint8_t>(length);
    framer.takeRead(read);
    checkLoggedRecords(files);
    if (framer.accumulator().size() > SentenceFramer::kMaxUnfinished + read.size()) std::abort();
    const int link = context.linkStatus;
    if (link < 0 || link > 2) std::abort();
    if (!read.empty() && read.front() == '#') {
      exerciseDirectCalls(context, std::string(read.begin(), read.end()));
    }
  }
  return 0;
}

#include "receiver/sentence_framer.h"

#include <cstdint>
#include <cstring>

#include "platform/text.h"
#include "receiver/nmea_sentence.h"
#include "receiver/receiver_context.h"

namespace veltrana {
namespace {

constexpr std::string_view kSentenceStart = "$G";
constexpr std::string_view kLineEnd = "\r\n";

// Index of the last '$' in [first, end); text[first] is one. Searches forward
// because a sentence rarely holds a second '$' and memchr is fast.
std::size_t lastDollarBefore(std::string_view text, std::size_t first, std::size_t end) {
  std::size_t last = first;
  for (std::size_t next = text.find('$', first + 1); next < end; next = text.find('$', next + 1)) {
    last = next;
  }
  return last;
}

}  // namespace

void SentenceFramer::takeRead(std::span<const std::uint8_t> bytes) {
  const std::size_t before = accumulator_.size();
  appendWithoutZeros(bytes);
  // A pass that brought nothing new cannot have found a "$G": whatever the
  // accumulator holds was already there, complete sentences were consumed.
  if (accumulator_.size() == before) {
    countSilentPass();
    return;
  }
  accumulator_.erase(0, frameSentences());
}

void SentenceFramer::appendWithoutZeros(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const char* const text = reinterpret_cast<const char*>(bytes.data());
  if (std::memchr(text, 0, bytes.size()) == nullptr) {
    accumulator_.append(text, bytes.size());
    return;
  }
  // Receivers that mix binary messages into NMEA send zero bytes; only the
  // zeros go, the sentence after them stays.
  for (const char c : std::string_view(text, bytes.size())) {
    if (c != '\0') accumulator_ += c;
  }
}

std::size_t SentenceFramer::frameSentences() {
  const std::string_view text = accumulator_;
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find(kSentenceStart, start);
    if (found == std::string_view::npos) {
      countSilentPass();
      // Only a final '$' can still begin a sentence.
      return text.back() == '$' ? text.size() - 1 : text.size();
    }
    silentPassCount_ = 0;
    const std::size_t end = text.find(kLineEnd, found);
    if (end == std::string_view::npos) {
      if (text.size() - found <= kMaxUnfinished) return found;
      // Too long to become a sentence: a later "$G" in it may still do.
      const std::size_t newer = text.rfind(kSentenceStart);
      if (newer != found) {
        start = newer;
        continue;
      }
      context_.badChecksumSeen = 1;
      return text.back() == '$' ? text.size() - 1 : text.size();
    }
    // A sentence broken off by the start of another gives way to the later one.
    const std::size_t begin = lastDollarBefore(text, found, end);
    handleSentence(text.substr(begin, end - begin));
    // Search the rest from its own start: a sentence there must not wait.
    start = end + kLineEnd.size();
  }
}

void SentenceFramer::handleSentence(std::string_view sentence) {
  if (sentence.size() > kMaxSentenceLength || !context_.verifyChecksum(sentence)) {
    context_.badChecksumSeen = 1;
    return;
  }
  context_.linkStatus = 1;
  context_.dispatchSentence(sentence);
  if (context_.loggingEnabled == 1) logSentence(sentence);
}

void SentenceFramer::logSentence(std::string_view sentence) {
  while (!sentence.empty() && (sentence.back() == '\r' || sentence.back() == '\n')) {
    sentence.remove_suffix(1);
  }
  record_.clear();
  platform::appendAnsiToUtf16(
      {reinterpret_cast<const std::uint8_t*>(sentence.data()), sentence.size()}, record_);
  record_ += u"\r\n";
  context_.appendLog(record_);
}

void SentenceFramer::countSilentPass() {
  // Saturates: a port silent for years must not overflow the count.
  if (silentPassCount_ < INT32_MAX) ++silentPassCount_;
  if (silentPassCount_ == kStallPasses && context_.linkStatus == 1) context_.linkStatus = 2;
}

}  // namespace veltrana

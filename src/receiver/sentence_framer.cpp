#include "receiver/sentence_framer.h"

#include <cstdint>
#include <cstring>

#include "platform/text.h"
#include "receiver/receiver_context.h"
#include "receiver/sentence_limits.h"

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
  // Without new characters nothing new can be framed: complete sentences were
  // consumed by earlier passes.
  if (accumulator_.size() == before) {
    countPass(false);
    return;
  }
  const Framed framed = frameSentences();
  accumulator_.erase(0, framed.consumed);
  const platform::Clock* clock = context_.services().clock;
  if (clock != nullptr && framed.passed + framed.failed > 0) {
    context_.countSentences(clock->now(), framed.passed, framed.failed);
  }
  countPass(framed.passed > 0);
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

SentenceFramer::Framed SentenceFramer::frameSentences() {
  const std::string_view text = accumulator_;
  // Only a final '$' can still begin a sentence.
  const std::size_t allButAFinalDollar = text.back() == '$' ? text.size() - 1 : text.size();
  Framed framed{0, 0, 0};
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find(kSentenceStart, start);
    if (found == std::string_view::npos) {
      framed.consumed = allButAFinalDollar;
      return framed;
    }
    const std::size_t end = text.find(kLineEnd, found);
    if (end == std::string_view::npos) {
      framed.consumed = found;
      if (text.size() - found <= kMaxUnfinished) return framed;
      // Too long to become a sentence: a later "$G" in it may still do. What
      // goes never was a sentence, so it says nothing about checksums.
      const std::size_t newer = text.rfind(kSentenceStart);
      framed.consumed = allButAFinalDollar;
      if (newer == found) return framed;
      start = newer;
      continue;
    }
    // A sentence broken off by the start of another gives way to the later one.
    const std::size_t begin = lastDollarBefore(text, found, end);
    const Verdict verdict = handleSentence(text.substr(begin, end - begin));
    if (verdict == Verdict::Passed) ++framed.passed;
    if (verdict == Verdict::Failed) ++framed.failed;
    // Search the rest from its own start: a sentence there must not wait.
    start = end + kLineEnd.size();
  }
}

SentenceFramer::Verdict SentenceFramer::handleSentence(std::string_view sentence) {
  // Longer than any parser takes: line noise that happened to hold a "$G" and
  // a line end, not a sentence whose checksum failed.
  if (sentence.size() > kMaxSentenceLength) return Verdict::NotASentence;
  if (!context_.verifyChecksum(sentence)) {
    context_.badChecksumSeen = true;
    return Verdict::Failed;
  }
  context_.linkStatus = kLinkReceiving;
  // One corrupted sentence among thousands must not hide a healthy stream.
  context_.badChecksumSeen = false;
  context_.dispatchSentence(sentence);
  if (context_.loggingEnabled) logSentence(sentence);
  return Verdict::Passed;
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

void SentenceFramer::countPass(bool validSentence) {
  // A cut in mid-sentence, noise and plain silence all stall the link after
  // the same number of passes.
  if (validSentence) silentPassCount_ = 0;
  // Saturates: a port silent for years must not overflow the count.
  if (silentPassCount_ < INT32_MAX) ++silentPassCount_;
  if (silentPassCount_ == kStallPasses && context_.linkStatus == kLinkReceiving)
    context_.linkStatus = kLinkStalled;
}

}  // namespace veltrana

#pragma once
// One pass of the reader over the bytes of one read: collect them, cut out
// every text from "$G" to CR LF, verify, dispatch and log each sentence, and
// keep the stall rule. Holds no thread and never waits, so it can be driven
// directly.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "receiver/sentence_limits.h"

namespace veltrana {

class ReceiverContext;

class SentenceFramer {
 public:
  // Passes in a row without a new valid sentence after which an active link
  // counts as stalled; the pass of the last sentence is the first of them.
  static constexpr std::int32_t kStallPasses = 5;
  // Unfinished text longer than this can no longer become a sentence: the
  // longest sentence the parsers take and the CR still waiting for its LF.
  static constexpr std::size_t kMaxUnfinished = kMaxSentenceLength + 1;

  explicit SentenceFramer(ReceiverContext& context) : context_(context) {}

  void takeRead(std::span<const std::uint8_t> bytes);

  // Characters kept for the next pass.
  std::string_view accumulator() const { return accumulator_; }

 private:
  void appendWithoutZeros(std::span<const std::uint8_t> bytes);
  struct Framed {
    std::size_t consumed;  // the accumulator's characters no longer needed
    std::uint32_t passed;  // sentences that passed their checksum
    std::uint32_t failed;  // and that failed it
  };
  Framed frameSentences();
  enum class Verdict { NotASentence, Failed, Passed };
  Verdict handleSentence(std::string_view sentence);
  void logSentence(std::string_view sentence);
  void countPass(bool validSentence);

  ReceiverContext& context_;
  std::string accumulator_;
  std::u16string record_;
  std::int32_t silentPassCount_ = 0;
};

}  // namespace veltrana

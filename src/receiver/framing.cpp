/*
 * Checks a sentence's checksum for the receiver context; wide text is first narrowed into the
 * context's own buffer, which is enlarged when too short.
 */
#include "receiver/nmea_sentence.h"
#include "receiver/receiver_context.h"

namespace veltrana {

bool ReceiverContext::verifyChecksum(std::string_view sentence) const {
  return checksumMatches(sentence);
}

bool ReceiverContext::verifyChecksum(std::u16string_view sentence) {
  if (narrowBuffer_.size() < sentence.size() + 1) narrowBuffer_.resize(sentence.size() + 1);
  const std::size_t length = toNarrow(sentence, narrowBuffer_);
  return checksumMatches({narrowBuffer_.data(), length});
}

}  // namespace veltrana

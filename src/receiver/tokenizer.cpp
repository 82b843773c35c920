/*
 * Cuts the next comma-ended field out of a sentence into a zero-terminated buffer and moves the
 * caller's position past the comma.
 */
#include "receiver/tokenizer.h"

#include <algorithm>
#include <cstring>

#include "receiver/receiver_context.h"

namespace veltrana {

bool ReceiverContext::nextField(char* destination, std::size_t capacity, const char* text,
                                std::size_t& position, std::size_t endIndex) {
  if (capacity == 0) return false;
  const tokenizer::FieldExtent extent = tokenizer::scanField(text, position, endIndex);
  std::size_t length = extent.end - position;
  if (extent.hasDropped) {
    length = tokenizer::copyWithoutDashes(destination, capacity, text, position, extent.end);
  } else {
    std::memcpy(destination, text + position, std::min(length, capacity - 1));
  }
  // An overlong field is cut: capacity 4 and "12345," leave "123", return false and keep position
  // where it was.
  destination[std::min(length, capacity - 1)] = '\0';
  if (length >= capacity || !tokenizer::endedAtComma(text, extent.end, endIndex)) return false;
  position = extent.end + 1;
  return true;
}

}  // namespace veltrana

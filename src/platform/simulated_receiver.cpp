/*
 * Plays sentences onto an imagined line without a thread of its own: the public calls that touch
 * the line first run advance, which delivers the bytes due by now. Between calls onTheWire_[sent_]
 * is the byte in transit and nextByteDone_ the moment it arrives. The mutex covers this state and
 * is held while the source runs, so the source must not call back into the receiver.
 */
#include "platform/simulated_receiver.h"

#include <algorithm>
#include <utility>

namespace veltrana::platform {

SimulatedReceiver::SimulatedReceiver(EpochSource source, Now now)
    : source_(std::move(source)), now_(std::move(now)), pacer_(now_(), kBaudRate, 1.0) {
  std::lock_guard lock(mutex_);
  nextChunk();
  nextByteDone_ = pacer_.afterSending(1);
}

void SimulatedReceiver::nextChunk() {
  if (nextSentence_ >= epoch_.size()) {
    // Skipped when epoch_ is empty, at the start and after a restart, so the first sentence goes
    // out at once instead of a second later.
    if (!epoch_.empty()) pacer_.nextEpoch();
    epoch_ = source_();
    if (epoch_.empty()) epoch_.emplace_back();  // a quiet second still ends
    nextSentence_ = 0;
  }
  onTheWire_ = epoch_[nextSentence_++] + "\r\n";
  sent_ = 0;
}

void SimulatedReceiver::advance(Time now) {
  // After a minute's silence the source is asked for one epoch, not sixty; the rest of the
  // interrupted epoch and the unread bytes are dropped.
  if (now - nextByteDone_ > kCatchUpLimit) {
    pacer_ = sim::Pacer(now, kBaudRate, 1.0);
    epoch_.clear();
    nextSentence_ = 0;
    received_.clear();
    nextChunk();
    nextByteDone_ = pacer_.afterSending(1);
  }
  while (nextByteDone_ <= now) {
    // The reader's rate as the sentence begins decides what it hears.
    if (sent_ == 0 && !sim::ratesMatch(kBaudRate, settings_.baudRate)) {
      onTheWire_ = sim::lineNoise(onTheWire_.size(), random_);
    }
    // A full buffer loses the newest bytes, as a pseudo-terminal's does.
    if (received_.size() < kBufferBytes) received_.push_back(onTheWire_[sent_]);
    // nextChunk must come before afterSending: it may move the pacer to a new epoch, from which
    // the next byte is then timed.
    if (++sent_ == onTheWire_.size()) nextChunk();
    nextByteDone_ = pacer_.afterSending(1);
  }
}

std::size_t SimulatedReceiver::take(std::span<std::uint8_t> into) {
  std::lock_guard lock(mutex_);
  advance(now_());
  const std::size_t count = std::min(into.size(), received_.size());
  std::copy_n(received_.begin(), count, into.begin());
  received_.erase(0, count);
  return count;
}

SimulatedReceiver::Time SimulatedReceiver::nextArrival() {
  std::lock_guard lock(mutex_);
  const Time now = now_();
  advance(now);
  return received_.empty() ? nextByteDone_ : now;
}

LineSettings SimulatedReceiver::lineSettings() {
  std::lock_guard lock(mutex_);
  return settings_;
}

void SimulatedReceiver::setLineSettings(const LineSettings& settings) {
  std::lock_guard lock(mutex_);
  advance(now_());  // what was sent so far went at the old rate
  settings_ = settings;
}

void SimulatedReceiver::clearReceived() {
  std::lock_guard lock(mutex_);
  // Catching up first lets the purge also drop bytes that arrived since the last call; otherwise
  // the next take would deliver them.
  advance(now_());
  received_.clear();
}

}  // namespace veltrana::platform

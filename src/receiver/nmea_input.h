#pragma once
// NMEA text as files hold it, cut into checksum-verified sentences: our raw
// logs (UTF-16 with a byte-order mark, CR LF) and plain 8-bit or UTF-8 files
// alike. Bytes come in pieces of any size; memory stays bounded whatever the
// input holds.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace veltrana {

class NmeaTextReader {
 public:
  // Lines longer than this hold no sentence a receiver sends; they are
  // counted as bad and not kept.
  static constexpr std::size_t kMaxLine = 4096;

  struct Counts {
    std::uint64_t sentences = 0;    // passed their checksum
    std::uint64_t badChecksum = 0;  // a '$' line whose checksum is wrong or missing
    std::uint64_t otherLines = 0;   // text that is no sentence at all
  };

  // Receives each valid sentence from '$' to its checksum digits.
  using SentenceSink = std::function<void(std::string_view)>;
  explicit NmeaTextReader(SentenceSink sink) : sink_(std::move(sink)) {}

  // The next bytes of the input under way.
  void feed(std::span<const std::uint8_t> bytes);
  // Ends the input under way (a last line without a line end is read); the
  // next byte fed starts a new input with an encoding of its own.
  void endInput();

  const Counts& counts() const { return counts_; }

 private:
  enum class Encoding { Undecided, Narrow, Utf16Le, Utf16Be };

  void decide();
  void feedDecided(std::span<const std::uint8_t> bytes);
  void narrowUtf16(std::span<const std::uint8_t> bytes);
  void scanText(std::string_view text);
  void takeLine(std::string_view line);

  SentenceSink sink_;
  Encoding encoding_ = Encoding::Undecided;
  std::string start_;  // the first bytes, until the encoding is known
  bool oddByteWaiting_ = false;
  std::uint8_t oddByte_ = 0;
  std::string narrow_;   // UTF-16 input in 8 bits
  std::string partial_;  // a line not ended yet
  bool overlong_ = false;
  Counts counts_;
};

}  // namespace veltrana

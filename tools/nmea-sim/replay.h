#pragma once
// The track as the receiver sends it: epochs of sentences, with the faults a
// test may ask for.
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::sim {

// The sentences a receiver sends for one moment: those carrying the same time,
// and those without a time that follow them.
using Epoch = std::vector<std::string>;  // each without its CR LF

// Lines that do not start with '$' are skipped; CR and LF are trimmed.
std::vector<Epoch> splitIntoEpochs(std::string_view text);

// The same sentence with a checksum that no longer matches.
std::string corruptChecksum(std::string sentence);

}  // namespace veltrana::sim

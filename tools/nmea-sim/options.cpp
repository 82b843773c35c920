/*
 * Turns the words of the command line into SimOptions, or into a message saying which word was
 * wrong. A table maps each option that takes a value to a setter, which parses the text, stores
 * the result and reports whether it was acceptable; the loop over the arguments handles the flags
 * and the track itself. The first error ends the parse. Options not given keep the defaults of
 * SimOptions, so an unset time limit stays empty.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace veltrana::sim {

namespace {

// The number must fill the whole text: 1.5 passes, 5s does not. from_chars also reads inf and nan,
// hence the test for a finite value. --rate is parsed here too.
std::optional<double> parseSeconds(const std::string& text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value < 0.0) {
    return std::nullopt;
  }
  return value;
}

// Takes digits only, up to 4294967295; a minus sign, trailing text or a larger number gives
// nullopt. Zero passes here, and --baud refuses it itself.
std::optional<std::uint32_t> parseCount(const std::string& text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// The defaults and the track's place are typed in by hand, so a change in SimOptions or
// findSampleTrack() must be repeated in this text.
const char* usageText() {
  return "Usage: nmea-sim [OPTION]... [TRACK]\n"
         "Prints the pseudo-terminal's path, then replays TRACK (default: the sample\n"
         "track) in a loop, paced at the baud rate, --rate epochs a second (0: back to\n"
         "back). While the other end's rate differs, it sends line noise instead.\n"
         "\n"
         "Options:\n"
         "  --baud N              the receiver's line speed (default 4800)\n"
         "  --rate HZ             epochs a second (default 1; 0: back to back)\n"
         "  --fast                no pacing at all: as fast as the reader takes it\n"
         "  --corrupt-every N     break the checksum of every Nth sentence\n"
         "  --stop-mid-sentence-after S\n"
         "                        after S seconds send half a sentence, then nothing\n"
         "  --silent-after S      send nothing after S seconds, the port still open\n"
         "  --unplug-after S      close the pseudo-terminal after S seconds\n"
         "  --seconds S           stop after S seconds\n"
         "  --record FILE         write every valid sentence that went out whole to FILE\n"
         "  -h, --help            show this help and exit\n"
         "\n"
         "Files:\n"
         "  /usr/share/veltrana/tracks/sample.nmea\n"
         "                        the sample track of an installed copy (a build\n"
         "                        reads sample.nmea beside the program)\n"
         "\n"
         "Exit status:\n"
         "  0  stopped by SIGINT or SIGTERM, or its time was up\n"
         "  1  the track, the pseudo-terminal or the record file could not be used\n"
         "  2  the command line was not understood\n";
}

ParseResult parseOptions(const std::vector<std::string>& arguments) {
  SimOptions options;
  using Setter = std::function<bool(const std::string&)>;
  auto seconds = [](std::optional<double>& field) -> Setter {
    // The captured reference is bound to the field in options, not to the lambda's parameter, so
    // it still holds after seconds() has returned.
    return [&field](const std::string& text) { return (field = parseSeconds(text)).has_value(); };
  };
  const std::map<std::string, Setter> valued = {
      {"--baud",
       [&](const std::string& text) {
         const auto value = parseCount(text);
         if (!value || *value == 0) return false;
         options.baud = *value;
         return true;
       }},
      {"--rate",
       [&](const std::string& text) {
         const auto value = parseSeconds(text);
         if (!value) return false;
         options.epochsPerSecond = *value;
         return true;
       }},
      {"--corrupt-every",
       [&](const std::string& text) {
         const auto value = parseCount(text);
         if (!value) return false;
         // 0 is allowed and means that no sentence is broken.
         options.corruptEvery = *value;
         return true;
       }},
      {"--stop-mid-sentence-after", seconds(options.stopMidSentenceAfter)},
      {"--silent-after", seconds(options.silentAfter)},
      {"--unplug-after", seconds(options.unplugAfter)},
      {"--seconds", seconds(options.seconds)},
      {"--record",
       [&](const std::string& text) {
         options.recordFile = text;
         return !text.empty();
       }},
  };

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--fast") {
      options.fast = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (auto setter = valued.find(argument); setter != valued.end()) {
      if (i + 1 == arguments.size()) return {std::nullopt, argument + " needs a value"};
      // The increment steps over the value, which is taken as it stands: --record -x names a file
      // called -x.
      if (!setter->second(arguments[++i])) {
        return {std::nullopt, "bad value for " + argument + ": " + arguments[i]};
      }
    } else if (!argument.empty() && argument[0] != '-' && options.track.empty()) {
      options.track = argument;
    } else {
      // Also reached by a second track, an empty argument and the form --baud=9600.
      return {std::nullopt, "unknown argument: " + argument};
    }
  }
  return {options, ""};
}

}  // namespace veltrana::sim

/*
 * Turns the argument vector into a CommandLine or one error text, and puts the help text together.
 * parseCommandLine walks the arguments and gives each position to parseOne, which looks the name
 * up among the flags first and then among the options that take a value. A flag sets a bool
 * through a member pointer, while a value option runs a handler that stores the value or returns a
 * message. An empty string means success at every level, so the first message that isn't empty
 * ends the walk. usageText joins fixed pieces of text, choosing between two versions where the
 * systems differ.
 */
#include "app/command_line.h"

#include <charconv>
#include <functional>
#include <map>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"
#include "receiver/receiver_context.h"

namespace veltrana {
namespace {

// Accepts a whole decimal number from least to most, both included. std::from_chars skips no
// blanks and takes no plus sign, so " 5" and "+5" are refused, and it doesn't depend on the
// locale.
std::optional<int> parseInt(std::string_view text, int least, int most) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text and a number too large for int set error. "8x" sets none, but end then stops at the
  // x, so comparing it with the end of the text is what refuses trailing characters.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value < least || value > most) return std::nullopt;
  return value;
}

// Splits at the first equals sign, so a path may contain more of them but a name can't:
// "GPS1:=/dev/a=b" gives the name "GPS1:" and the path "/dev/a=b".
std::string applyDevice(CommandLine& line, const std::string& value) {
  const auto equals = value.find('=');
  // Position 0 means an empty name and the last position an empty path; both are refused like a
  // missing sign.
  if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
    return "--device needs NAME=PATH, got '" + value + "'";
  }
  const std::string name = value.substr(0, equals);
  // The display takes that name for "no port in use".
  if (platform::utf8ToUtf16(name) == kSentinelPortName) {
    return "--device cannot use the name " + name +
           ", which the viewer shows as \"GPS not connected\"; choose another name";
  }
  // Each use appends, so the ports keep the order of the command line, and a name given twice is
  // kept twice.
  line.devices.emplace_back(name, value.substr(equals + 1));
  return {};
}

// Splits at the first comma and parses both sides strictly: "10,20" gives (10, 20), while "10, 20"
// fails on the blank and "10,20,30" fails because the second side is "20,30". Repeated taps are
// kept in order.
std::string applyTap(CommandLine& line, const std::string& value) {
  const std::string_view text(value);
  const auto comma = text.find(',');
  // Plain ints rather than optionals: GCC 12 warns falsely about those at -Os.
  int x = 0;
  int y = 0;
  // Must be known before the substr calls below: without a comma there are no two sides to cut.
  bool valid = comma != std::string_view::npos;
  if (valid) {
    const auto parsedX = parseInt(text.substr(0, comma), 0, 10000);
    const auto parsedY = parseInt(text.substr(comma + 1), 0, 10000);
    valid = parsedX.has_value() && parsedY.has_value();
    // The 0 only stands in for a side that failed to parse; valid is false in that case, so it
    // never reaches the list of taps.
    x = parsedX.value_or(0);
    y = parsedY.value_or(0);
  }
  if (!valid) return "--tap needs X,Y in pixels, got '" + value + "'";
  line.taps.emplace_back(x, y);
  return {};
}

using Flag = bool CommandLine::*;
using ValueOption = std::function<std::string(CommandLine&, const std::string&)>;

// The table is built on the first call and shared afterwards. It maps names to members instead of
// values, so one table serves any CommandLine, and two names such as --help and -h can set the
// same member.
const std::map<std::string, Flag, std::less<>>& flags() {
  static const std::map<std::string, Flag, std::less<>> table = {
      {"--help", &CommandLine::help},
      {"-h", &CommandLine::help},
      {"--version", &CommandLine::version},
      {"--headless", &CommandLine::headless},
      {"--connect", &CommandLine::connect},
      {"--list-ports", &CommandLine::listPorts},
      {"--demo", &CommandLine::demo},
      {"--timestamps", &CommandLine::timestamps},
      {"--verbose", &CommandLine::verbose},
      {"--json", &CommandLine::json},
      {"--fullscreen", &CommandLine::fullScreen},
  };
  return table;
}

// Each handler returns an empty string once the value is stored, or the message to show. Options
// holding a single value overwrite it when repeated, so the last one wins, whereas --device and
// --tap add to their lists.
const std::map<std::string, ValueOption, std::less<>>& valueOptions() {
  static const std::map<std::string, ValueOption, std::less<>> table = {
      {"--seconds",
       [](CommandLine& line, const std::string& value) -> std::string {
         // The same limit bounds the parse and is printed in the message, so the two can't
         // disagree.
         const auto longest = static_cast<int>(platform::kLongestRun.count());
         // The result is assigned even when parsing fails; the empty optional is then what selects
         // the message.
         line.seconds = parseInt(value, 1, longest);
         return line.seconds ? ""
                             : "--seconds needs a whole number of seconds from 1 to " +
                                   std::to_string(longest) + ", got '" + value + "'";
       }},
      {"--scale",
       [](CommandLine& line, const std::string& value) -> std::string {
         // Parsed into a local first, so a bad value leaves the scale untouched. The default of 0,
         // meaning the largest that fits, can't be given explicitly because the range starts at 1.
         const auto scale = parseInt(value, 1, 8);
         if (!scale) return "--scale needs a whole number from 1 to 8, got '" + value + "'";
         line.scale = *scale;
         return {};
       }},
      {"--registry",
       [](CommandLine& line, const std::string& value) -> std::string {
         // The path isn't checked here. "--registry=" stores an empty path, which still counts as
         // given because the optional then holds a value; the other path options behave the same
         // way.
         line.registryFile = value;
         return {};
       }},
      {"--snapshot",
       [](CommandLine& line, const std::string& value) -> std::string {
         line.snapshot = value;
         return {};
       }},
      {"--lock-dir",
       [](CommandLine& line, const std::string& value) -> std::string {
         line.lockDir = value;
         return {};
       }},
      {"--sys-root",
       [](CommandLine& line, const std::string& value) -> std::string {
         line.sysRoot = value;
         return {};
       }},
      {"--gpsd",
       [](CommandLine& line, const std::string& value) -> std::string {
         // Kept as raw text: "off", a host and a host with a port aren't told apart at this stage.
         line.gpsd = value;
         return {};
       }},
      {"--device", applyDevice},
      {"--tap", applyTap},
  };
  return table;
}

// "--name=value" and "--name value" both work.
std::string parseOne(CommandLine& line, const std::vector<std::string>& arguments,
                     std::size_t& index) {
  std::string argument = arguments[index];
  std::optional<std::string> inlineValue;
  // Only arguments with two leading dashes are split, at the first equals sign.
  // "--device=GPS1:=/dev/x" therefore leaves "GPS1:=/dev/x" for applyDevice to split again, while
  // "-h=1" is looked up whole and is unknown.
  if (const auto equals = argument.find('=');
      argument.starts_with("--") && equals != std::string::npos) {
    inlineValue = argument.substr(equals + 1);
    argument.resize(equals);
  }
  if (const auto flag = flags().find(argument); flag != flags().end()) {
    // A value on a flag is an error, so "--json=0" can't be mistaken for switching it off; nothing
    // here sets a flag back to false.
    if (inlineValue) return argument + " takes no value";
    line.*(flag->second) = true;
    return {};
  }
  const auto option = valueOptions().find(argument);
  if (option == valueOptions().end()) return "unknown option '" + argument + "'";
  if (!inlineValue) {
    if (index + 1 >= arguments.size()) return argument + " needs a value";
    // Advancing the caller's index keeps its loop from reading the value as an option: in "--scale
    // 2 --demo" index goes from 0 to 1 here, and the loop moves on to 2. The next argument is
    // taken whatever it looks like, even with leading dashes.
    inlineValue = arguments[++index];
  }
  return option->second(line, *inlineValue);
}

}  // namespace

// The arguments must come without the program name, since a word that is no option is an error. On
// failure the options read before the bad argument stay in the result, so look at error first.
ParseResult parseCommandLine(const std::vector<std::string>& arguments) {
  ParseResult result;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    result.error = parseOne(result.options, arguments, index);
    if (!result.error.empty()) return result;
  }
  CommandLine& line = result.options;
  // Applied after the loop so that --json implies --headless wherever it stands on the line. The
  // check of --connect against --demo waits for the same reason.
  if (line.json) line.headless = true;
  if (line.connect && line.demo) result.error = "--connect and --demo cannot be used together";
  return result;
}

namespace {

// The help is read as a terminal's text and, through help2man, as the man
// page: a line "Heading:" opens a section, an indented "tag  text" is a list
// item, a paragraph is one block.
constexpr std::string_view kUsageIntro = R"(Usage: veltrana [OPTION]...
A full-screen GPS viewer: tap Connect to find the receiver's serial port, read
its NMEA sentences, show the position, and log every valid sentence. When a
search finds nothing, one line on stderr says why.
)";

// The newline right after the opening parenthesis makes the blank line before this section, since
// usageText puts nothing between the pieces.
constexpr std::string_view kFirstOptions = R"(
Options:
  --demo               start the simulated receiver and register it as a port;
                       tap Connect to use it (with --headless it taps itself)
  --headless           run without a window, printing one line per refresh
                       (every 300 ms while connected) with what the page shows
                       (see "Headless line" below)
  --json               headless, with one JSON object per refresh instead of
                       a line: local (with --timestamps), port, baud, link,
                       status, connected, and the receiver's last whole
                       epoch: time, lat, lon, alt (m), speed (m/s), track
                       (degrees), mode (1 no fix, 2, 3), fix, hdop, pdop,
                       vdop, geoidSep, used, visible, satellites (each
                       system GP|GL|GA|GB|GQ|GI|SB, id, el, az, snr, used);
                       a value not known is left out
  --timestamps         begin each headless line with the local time
                       (ISO 8601, e.g. 2026-01-05T09:07:03)
  --connect            tap the connect area at start-up
  --seconds N          close after N seconds
  --registry FILE      load registry keys from a .reg export FILE, merged with
                       the host's serial ports; the search saves its one
                       write ("IsEnabled" = 0) back to FILE
)";

// Starts without a newline because it continues the option list begun above. The range given for
// --scale repeats the limits in its handler, so change both together.
constexpr std::string_view kLaterOptions =
    R"(  --list-ports         print every serial port, whether the search tries it
                       and whether it opens now (with the reason), and exit
  --verbose            trace the search on stderr, one line per try
  --snapshot FILE.png  write the screen to FILE.png after each repaint
  --tap X,Y            tap the page at X,Y after start-up (repeatable)
  --scale N            show the 240 x 320 page N times larger (1 to 8;
                       default: the largest that fits the screen)
  --fullscreen         cover the whole screen, the page scaled to fit
                       (F11 in the window switches)
  -h, --help           show this help and exit
      --version        show the version and exit
)";

constexpr std::string_view kLinuxOptions =
    R"(  --device NAME=PATH   add a serial port NAME (e.g. GPS1: or COM7:) for device
                       PATH (e.g. /dev/ttyUSB0); every one given is tried
                       first, in order, before the search of the other ports
  --gpsd HOST[:PORT]   ask this gpsd (default localhost:2947) before every
                       search; when it answers, the search reads the receiver
                       gpsd shares, as the multiplexer port GPD0:, and leaves
                       gpsd's tty alone. "--gpsd off" never asks. Without this
                       option the registry value Software\Veltrana "Gpsd" may
                       set either; --demo leaves gpsd alone unless told
  --lock-dir DIR       where UUCP lock files are kept (default /run/lock)
  --sys-root DIR       read the host's serial devices from DIR instead of /sys
)";

// Leaves out --lock-dir and --sys-root, though the parser accepts them on either system. The raw
// string lets the backslashes stand unescaped.
constexpr std::string_view kWindowsOptions =
    R"(  --device NAME=PATH   add a serial port NAME (e.g. GPS1: or COM7:) for device
                       PATH (e.g. \\.\COM12); every one given is tried first,
                       in order, before the search of the other ports
  --gpsd HOST[:PORT]   ask the gpsd on HOST (port 2947 unless given), e.g. a
                       small Linux board sharing its receiver, before every
                       search; when it answers, the search reads the receiver
                       gpsd shares, as the multiplexer port GPD0:. "--gpsd
                       off" never asks. Without this option the registry
                       value HKLM\Software\Veltrana "Gpsd" may set either;
                       with neither, no gpsd is asked (none runs on Windows
                       by default)
)";

// The meanings of status= follow nextShownStatus, including 3 for a latitude near 0, so a change
// of its rules needs a change here.
constexpr std::string_view kHeadlessLine = R"(
Headless line:
  Each line holds port=... baud=... link=... status=... lat=... lon=...
  fix=... used=... visible=... time=... alt=... speed=... course=... hdop=...
  colour=... text=...

  link=      0 no valid sentence yet, 1 sentences arriving, 2 stalled
             (nothing valid for a while)
  status=    0 nothing shown yet, 1 receiving, 2 stalled, 3 no position (no
             fix, or latitude near 0)
  colour=    the colour of the text: green with status=1, red otherwise
  text=      position when the values are shown, not-connected for "GPS not
             connected" (no port in use, a search under way, or more than
             a quarter of the sentences of the last two seconds failed
             their checksum)
  fix=       none, 2d, 3d, dgps or pps
  used=      satellites used in the fix, each counted once over every system
  visible=   satellites in view, counted the same way
  time=      UTC (ISO 8601)
  alt=       metres above sea level
  speed=     metres per second
  course=    degrees true

  A value the receiver has not said is "-".
)";

constexpr std::string_view kKeys = R"(
Keys:
  Escape, Ctrl+Q     close the viewer, as the window's close button does
                     (Return does not)
  Left, Right        act as the left and the right bottom button
  Space, C           act on the connect area while it is active
  F, S               show the fix page, the sky page
  F11                cover the whole screen, or go back to the window
)";

constexpr std::string_view kLinuxFiles = R"(
Files:
  LogFile/YYYY_MM_DD_hh_mm_ss.txt
                     this run's log: every valid sentence, UTF-16 (read it
                     with: iconv -f UTF-16 -t UTF-8 FILE). It goes to the
                     folder LogFile beside the program while that folder can
                     be written, else to $XDG_STATE_HOME/veltrana/LogFile
                     (~/.local/state/veltrana/LogFile). An installed copy
                     (/usr/bin/veltrana) always logs to the latter
  /usr/share/veltrana
                     an installed copy's pages and the demo's sample track
  /run/lock/LCK..NAME
                     the lock of a port in use: a port another program has
                     open, has locked or holds in exclusive mode is never
                     touched
)";

constexpr std::string_view kWindowsFiles = R"(
Files:
  LogFile\YYYY_MM_DD_hh_mm_ss.txt
                     this run's log: every valid sentence, UTF-16. It goes
                     to the folder LogFile beside veltrana.exe while that
                     folder can be written, else to
                     %LOCALAPPDATA%\Veltrana\LogFile (where a copy installed
                     in Program Files logs)
  *.bmp              the pages, beside veltrana.exe
)";

constexpr std::string_view kLinuxExitStatus = R"(
Exit status:
  0  the viewer was closed, its time was up, or it was stopped by SIGINT or
     SIGTERM; --help, --version and --list-ports
  1  it could not start (no window system, no page font, no demo receiver),
     or a headless connect found no receiver
  2  the command line was not understood
)";

constexpr std::string_view kWindowsExitStatus = R"(
Exit status:
  0  the viewer was closed, its time was up, or it was stopped by Ctrl+C or
     Ctrl+Break; --help, --version and --list-ports
  1  it could not start (no page font, no demo receiver), or a headless
     connect found no receiver
  2  the command line was not understood
)";

}  // namespace

// The system is an argument instead of a compile-time choice, so either help text can be produced
// on any host.
std::string usageText(HelpSystem system) {
  const bool windows = system == HelpSystem::Windows;
  std::string text;
  for (const std::string_view piece :
       {kUsageIntro, kFirstOptions, windows ? kWindowsOptions : kLinuxOptions, kLaterOptions,
        kHeadlessLine, kKeys, windows ? kWindowsFiles : kLinuxFiles,
        windows ? kWindowsExitStatus : kLinuxExitStatus}) {
    text += piece;
  }
  return text;
}

}  // namespace veltrana

// The fix and sky pages: their values from the receiver's last epoch, and
// the sky plot drawn over the page picture.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "app/viewer_dialog.h"
#include "receiver/track_export.h"

namespace veltrana {
namespace {

// Stands for a value the epoch does not give. oneDecimal returns it without the unit, so an
// unknown altitude reads "-" and not "- m".
constexpr std::u16string_view kUnknown = u"-";

// Widens char by char without decoding, so it is right for ASCII only; the callers pass printed
// numbers and ISO times.
std::u16string widen(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

std::u16string oneDecimal(const std::optional<double>& value, std::u16string_view unit = {}) {
  if (!value) return std::u16string(kUnknown);
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", *value);
  return widen(text) + std::u16string(unit);
}

// A mode number other than 3 reads as 2D, and a quality outside the four cases adds nothing: mode
// 3 with RtkFixed gives "3D RTK".
std::u16string fixModeText(const GnssEpoch& epoch) {
  if (!epoch.fix) return u"No fix";
  std::u16string text = epoch.modeNumber() == 3 ? u"3D" : u"2D";
  if (!epoch.quality) return text;
  switch (*epoch.quality) {
    case nmea::Quality::Differential:
      return text + u" DGPS";
    case nmea::Quality::Pps:
      return text + u" PPS";
    case nmea::Quality::RtkFixed:
      return text + u" RTK";
    case nmea::Quality::RtkFloat:
      return text + u" RTK float";
    default:
      return text;
  }
}

// Short enough for half a row of the fix page.
constexpr std::u16string_view kSystemNames[] = {u"?",   u"GPS",  u"GLO",   u"GAL",
                                                u"BDS", u"QZSS", u"NavIC", u"SBAS"};

}  // namespace

// The zenith falls on the centre and the horizon on the outer ring, with distance linear in
// between. Elevation 30 at azimuth 90 gives 84 * 60 / 90 = 56 pixels due east, so x is 176 and y
// 134. The cosine is subtracted because y grows downwards while north is up.
SkyPoint skyPoint(double elevation, double azimuth) {
  const double distance = kSkyRadius * (90.0 - std::clamp(elevation, 0.0, 90.0)) / 90.0;
  const double angle = azimuth * std::numbers::pi / 180.0;
  return {kSkyCentreX + static_cast<int>(std::lround(distance * std::sin(angle))),
          kSkyCentreY - static_cast<int>(std::lround(distance * std::cos(angle)))};
}

// Rewrites every fix text and the whole sky list, so nothing of an earlier epoch stays in the
// state.
void showEpoch(const GnssEpoch& epoch, DisplayState& state) {
  auto& texts = state.fixTexts;
  texts.fill(std::u16string(kUnknown));
  if (epoch.time) {
    const std::string iso = isoTime(*epoch.time);  // 2026-01-05T09:07:03.250Z
    // In the sample above the T is at index 10: the date is what precedes it, and the eight
    // characters after it are the time without fraction and Z.
    const auto t = iso.find('T');
    texts[kFixDate] = widen(std::string_view(iso).substr(0, t));
    texts[kFixTime] = widen(std::string_view(iso).substr(t + 1, 8)) + u" UTC";
  }
  texts[kFixMode] = fixModeText(epoch);
  texts[kFixUsed] = formatDecimal(epoch.used) + u" / " + formatDecimal(epoch.visible);
  // Systems with satellites take the boxes in order, without gaps. Index 0, the unknown system, is
  // skipped, and once the six boxes are full the rest are left out.
  int box = kFixSystems;
  for (std::size_t system = 1; system < kGnssSystems && box < kFixDop; ++system) {
    if (epoch.visibleBySystem[system] == 0 && epoch.usedBySystem[system] == 0) continue;
    texts[box++] = std::u16string(kSystemNames[system]) + u" " +
                   formatDecimal(epoch.usedBySystem[system]) + u"/" +
                   formatDecimal(epoch.visibleBySystem[system]);
  }
  // The boxes left over still hold the "-" from the fill above; they must be blank, as no value is
  // missing there.
  for (; box < kFixDop; ++box) texts[box].clear();
  texts[kFixDop] =
      oneDecimal(epoch.hdop) + u" " + oneDecimal(epoch.pdop) + u" " + oneDecimal(epoch.vdop);
  texts[kFixAltitude] = oneDecimal(epoch.altitude, u" m");
  // Metres per second to km/h: 10.0 shows as "36.0 km/h".
  texts[kFixSpeed] =
      oneDecimal(epoch.speed ? std::optional(*epoch.speed * 3.6) : std::nullopt, u" km/h");
  texts[kFixCourse] = oneDecimal(epoch.course, u"\u00b0");

  state.sky.clear();
  for (std::size_t i = 0; i < epoch.satelliteCount; ++i) {
    const Satellite& satellite = epoch.satellites[i];
    SkyMark mark;
    mark.system = satellite.system;
    mark.id = satellite.id;
    mark.used = satellite.used;
    // -1 means no signal value; drawSky draws a bar only above 0.
    mark.snr = satellite.snr.value_or(-1);
    // With either angle missing there is no point to plot, but the mark is still listed and keeps
    // its slot among the bars.
    if (satellite.elevation && satellite.azimuth) {
      const SkyPoint point = skyPoint(*satellite.elevation, *satellite.azimuth);
      mark.placed = true;
      mark.x = static_cast<std::int16_t>(point.x);
      mark.y = static_cast<std::int16_t>(point.y);
    }
    state.sky.push_back(mark);
  }
}

void ViewerDialog::drawSky(platform::Bitmap& page, const std::vector<SkyMark>& sky) {
  platform::Drawing& drawing = framework_.drawing();
  // The radii are 84, 56 and 28, on the same linear scale as skyPoint, so a satellite at elevation
  // 30 lies on the middle ring.
  for (int elevation : {0, 30, 60}) {
    drawing.drawCircle(page, kSkyCentreX, kSkyCentreY, kSkyRadius * (90 - elevation) / 90,
                       kSkyRingColour);
  }
  drawing.drawLine(page, kSkyCentreX, kSkyCentreY - kSkyRadius, kSkyCentreX,
                   kSkyCentreY + kSkyRadius, kSkyRingColour);
  drawing.drawLine(page, kSkyCentreX - kSkyRadius, kSkyCentreY, kSkyCentreX + kSkyRadius,
                   kSkyCentreY, kSkyRingColour);
  // Must come before the slot width, which divides by the number of marks.
  if (sky.empty()) return;
  const int width = kSnrArea.right - kSnrArea.left;
  // The area is 232 wide: 20 satellites get 11 pixels each, 10 would get 23 and are held to 14.
  const int slot = std::clamp(width / static_cast<int>(sky.size()), 2, 14);
  int left = kSnrArea.left;
  for (const SkyMark& mark : sky) {
    const platform::Colour colour = kSystemColours[static_cast<std::size_t>(mark.system)];
    if (mark.placed) {
      drawing.drawCircle(page, mark.x, mark.y, kSkyMarkRadius, colour, mark.used);
      drawing.drawText(page, {mark.x + kSkyMarkRadius + 1, mark.y - 6, mark.x + 26, mark.y + 8},
                       formatDecimal(mark.id), colour, kLabelFont);
    }
    if (mark.snr > 0 && left + slot <= kSnrArea.right + 1) {
      // Multiplying first keeps the integer division exact enough: 33 dB-Hz gives 45 * 33 / 55 =
      // 27 pixels. Values above kSnrFull fill the bar and go no higher.
      const int height =
          (kSnrArea.bottom - kSnrArea.top) * std::min<int>(mark.snr, kSnrFull) / kSnrFull;
      drawing.fillRect(
          page, {left, kSnrArea.bottom - height, left + std::max(slot - 2, 1), kSnrArea.bottom},
          colour);
    }
    // Moves on even when no bar was drawn, so a bar's place follows the satellite's place in the
    // list.
    left += slot;
  }
}

}  // namespace veltrana

#pragma once
// Where things are on the 240 x 320 pages and how they look.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/drawing.h"

namespace veltrana {

// The stored values 0 to 5 are the ones the pages have always used; 6 never
// named a page and still names none.
enum class PageState : std::int32_t {
  Initial = 0,
  Main = 1,
  Details = 2,
  ToDetails = 3,
  ToMain = 4,
  Info = 5,
  Fix = 7,
  Sky = 8,
};

inline constexpr std::u16string_view kCaption = u"Veltrana";
inline constexpr std::u16string_view kNotConnectedText = u"GPS not connected";
inline constexpr std::u16string_view kNoFixText = u"no fix";
inline constexpr std::u16string_view kChecksumAlarmNote = u"sentences fail their checksum";
inline constexpr std::string_view kMainPageFile = "MainPage.bmp";
inline constexpr std::string_view kDetailsPageFile = "Details.bmp";
inline constexpr std::string_view kInfoPageFile = "Info.bmp";
inline constexpr std::string_view kFixPageFile = "FixPage.bmp";
inline constexpr std::string_view kSkyPageFile = "SkyPage.bmp";
inline constexpr std::string_view kLargeIconFile = "Icon32.bmp";
inline constexpr std::string_view kSmallIconFile = "Icon16.bmp";
inline constexpr std::string_view kLogFolderName = "LogFile";

// Text rectangles, in drawing order per page.
inline constexpr platform::TextRect kLongitudeRect{20, 138, 222, 162};
inline constexpr platform::TextRect kLatitudeRect{20, 70, 222, 94};
inline constexpr platform::TextRect kBaudRect{18, 61, 223, 86};
inline constexpr platform::TextRect kPortRect{18, 132, 223, 156};
// The about page: this run's log, or its folder, in as many lines as it takes,
// up to these; the lines hold some kLogPathLineChars of the note font.
inline constexpr platform::TextRect kLogPathRects[] = {
    {6, 248, 234, 262}, {6, 262, 234, 276}, {6, 276, 234, 290}};
inline constexpr std::size_t kLogPathLineChars = 34;
// Under the main page's Connect button: why the values are red or missing,
// or why the search found nothing, a few lines at most.
inline constexpr platform::TextRect kNoteArea{6, 243, 234, 290};
// Under the details page's port: the device path, or gpsd and its address.
inline constexpr platform::TextRect kDeviceArea{10, 164, 230, 196};

// The fix page: one value per row right of its label, the systems two to a row.
enum FixRow : int {
  kFixDate,
  kFixTime,
  kFixMode,
  kFixUsed,
  kFixSystems,  // six boxes
  kFixDop = kFixSystems + 6,
  kFixAltitude,
  kFixSpeed,
  kFixCourse,
  kFixRows,
};
inline constexpr int kFixTop = 40;
inline constexpr int kFixPitch = 22;
inline constexpr int kFixValueLeft = 84;
inline constexpr int kFixValueRight = 234;
constexpr platform::TextRect fixRect(int row) {
  if (row >= kFixSystems && row < kFixDop) {
    const int index = row - kFixSystems;
    const int top = kFixTop + (kFixSystems + index / 2) * kFixPitch;
    const int middle = (kFixValueLeft + kFixValueRight) / 2;
    return index % 2 == 0 ? platform::TextRect{kFixValueLeft, top, middle - 2, top + 19}
                          : platform::TextRect{middle + 2, top, kFixValueRight, top + 19};
  }
  const int line = row < kFixSystems ? row : row - 6 + 3;
  const int top = kFixTop + line * kFixPitch;
  return {kFixValueLeft, top, kFixValueRight, top + 19};
}

// The sky page: a north-up plot, horizon on the outer ring, and the signal
// bars under it, standing on kSnrBase.
inline constexpr int kSkyCentreX = 120;
inline constexpr int kSkyCentreY = 134;
inline constexpr int kSkyRadius = 84;
inline constexpr int kSkyMarkRadius = 5;
inline constexpr platform::TextRect kSnrArea{4, 240, 236, 285};
inline constexpr int kSnrFull = 55;  // dB-Hz that fill a bar
inline constexpr platform::Colour kSkyRingColour{93, 120, 148};

// Marks and bars of each system (GnssSystem's order), also on the page's key.
inline constexpr platform::Colour kSystemColours[] = {
    {255, 255, 255},  // unknown
    {64, 160, 255},   // GPS
    {255, 96, 96},    // GLONASS
    {255, 210, 0},    // Galileo
    {40, 220, 120},   // BeiDou
    {200, 130, 255},  // QZSS
    {255, 150, 40},   // NavIC
    {190, 190, 190},  // SBAS
};
inline constexpr platform::FontSpec kPageFont{25, true, "Arial"};
inline constexpr platform::FontSpec kValueFont{16, true, "Arial"};     // the fix page's
inline constexpr platform::FontSpec kLabelFont{11, false, "Arial"};    // satellite numbers
inline constexpr platform::FontSpec kNoteFont{13, false, "Arial"};     // the about page's path
inline constexpr platform::FontSpec kPageNoteFont{14, true, "Arial"};  // notes and device paths

inline constexpr platform::Colour kReceivingColour{0, 255, 0};
inline constexpr platform::Colour kAlertColour{255, 0, 0};
inline constexpr platform::Colour kNoteColour{201, 214, 227};  // the pictures' labels
// Behind the texts when a page picture cannot be loaded.
inline constexpr platform::Colour kPlainPageColour{24, 28, 36};

// Touch regions; every bound is inclusive.
struct TouchRegion {
  int left, top, right, bottom;
  constexpr bool contains(int x, int y) const {
    return x >= left && x <= right && y >= top && y <= bottom;
  }
};
inline constexpr TouchRegion kLeftButton{0, 291, 119, 320};
inline constexpr TouchRegion kRightButton{120, 291, 240, 320};
inline constexpr TouchRegion kConnectArea{44, 197, 197, 238};
// On the details page, where the texts and buttons leave room.
inline constexpr TouchRegion kFixButton{10, 250, 114, 282};
inline constexpr TouchRegion kSkyButton{126, 250, 230, 282};

inline constexpr std::int32_t kShownNothingYet = 0;
inline constexpr std::int32_t kShownReceiving = 1;
inline constexpr std::int32_t kShownStalled = 2;
inline constexpr std::int32_t kShownNoPosition = 3;

inline constexpr double kNoPositionThreshold = 0.01;

}  // namespace veltrana

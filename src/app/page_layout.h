#pragma once
// Where things are on the 240 x 320 pages and how they look.
#include <cstdint>
#include <string_view>

#include "platform/drawing.h"

namespace veltrana {

// The stored values 0 to 5 are the ones the pages have always used.
enum class PageState : std::int32_t {
  Initial = 0,
  Main = 1,
  Details = 2,
  ToDetails = 3,
  ToMain = 4,
  Info = 5,
};

inline constexpr std::u16string_view kCaption = u"Corvalen";
inline constexpr std::u16string_view kNotConnectedText = u"GPS not connected";
inline constexpr std::string_view kMainPageFile = "MainPage.bmp";
inline constexpr std::string_view kDetailsPageFile = "Details.bmp";
inline constexpr std::string_view kInfoPageFile = "Info.bmp";
inline constexpr std::string_view kLargeIconFile = "Icon32.bmp";
inline constexpr std::string_view kSmallIconFile = "Icon16.bmp";
inline constexpr std::string_view kLogFolderName = "LogFile";

// Text rectangles, in drawing order per page.
inline constexpr platform::TextRect kLongitudeRect{20, 138, 222, 162};
inline constexpr platform::TextRect kLatitudeRect{20, 70, 222, 94};
inline constexpr platform::TextRect kBaudRect{18, 61, 223, 86};
inline constexpr platform::TextRect kPortRect{18, 132, 223, 156};

inline constexpr platform::FontSpec kPageFont{25, true, "Arial"};

inline constexpr platform::Colour kReceivingColour{0, 255, 0};
inline constexpr platform::Colour kAlertColour{255, 0, 0};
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

inline constexpr std::int32_t kShownNothingYet = 0;
inline constexpr std::int32_t kShownReceiving = 1;
inline constexpr std::int32_t kShownStalled = 2;
inline constexpr std::int32_t kShownNoPosition = 3;

inline constexpr double kNoPositionThreshold = 0.01;

}  // namespace veltrana

#pragma once
// The one dialog of the viewer: five pages drawn from pictures with the
// receiver's values on top, its buttons, a connect area and the refresh loop.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/page_layout.h"
#include "platform/framework.h"
#include "platform/services.h"
#include "platform/threads.h"
#include "receiver/receiver_context.h"

namespace veltrana {

// One satellite as the sky page draws it.
struct SkyMark {
  GnssSystem system = GnssSystem::Unknown;
  std::uint16_t id = 0;
  bool placed = false;  // its elevation and azimuth are known
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t snr = -1;  // -1: none
  bool used = false;
  bool operator==(const SkyMark&) const = default;
};

// What the value texts of the pages show.
enum class Showing : std::uint8_t {
  Values,
  // "GPS not connected": no port in use, a search under way, or a link
  // whose sentences fail their checksum.
  NotConnected,
};

// What the pages show. Written by the refresh loop, read by the paint.
struct DisplayState {
  std::u16string latitudeText = u"0";
  std::u16string longitudeText = u"0";
  std::u16string portText = u"0";
  std::u16string baudText = u"0";
  std::int32_t shownStatus = kShownNothingYet;
  Showing showing = Showing::NotConnected;
  std::u16string noteText{};    // the main page's line under the values: why they are red
  std::u16string deviceText{};  // the details page's: what stands behind the port name
  std::array<std::u16string, kFixRows> fixTexts{};  // by FixRow
  std::vector<SkyMark> sky{};
  bool operator==(const DisplayState&) const = default;
};

// One text on a page, as the paint draws it.
struct PageText {
  platform::TextRect rect;
  std::u16string text;
  int cellHeight = kPageFont.cellHeight;
  // A note in the label colour and a regular face rather than a value.
  bool note = false;
  bool operator==(const PageText&) const = default;
};

// One refresh pass as the headless front prints it.
struct RefreshReport {
  DisplayState display;
  std::int32_t linkStatus = kLinkNotConnected;
  GnssEpoch gnss;  // the receiver's last whole epoch
};

// The shown status after one refresh; the first rule that holds decides. A
// receiver reporting no fix shows no position while its link is up, and so
// does one that has given no position yet.
std::int32_t nextShownStatus(std::int32_t current, double latitude, std::int32_t linkStatus,
                             bool noFix = false, bool positionKnown = true);
platform::Colour textColour(std::int32_t shownStatus);
// The colour of the texts on a page: "GPS not connected" is always an alert.
platform::Colour textColour(const DisplayState& shown);

// The checksum alarm as the page shows it: on while the link is sick, and on
// for a while after, so that a link at the edge of sick does not make the
// page flicker.
class HeldAlarm {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kHold{1000};
  bool update(bool sick, Time now);
  void clear() { lastSick_.reset(); }

 private:
  std::optional<Time> lastSick_;
};
std::u16string formatDecimal(std::int32_t value);
std::u16string formatFixed(double value);

// Where a satellite stands on the sky plot.
struct SkyPoint {
  int x = 0;
  int y = 0;
  bool operator==(const SkyPoint&) const = default;
};
SkyPoint skyPoint(double elevation, double azimuth);
// The fix and sky pages' part of the display state, from one epoch.
void showEpoch(const GnssEpoch& epoch, DisplayState& state);

class ViewerDialog : public platform::Dialog {
 public:
  using ConnectProcedure = std::function<void(ReceiverContext&)>;
  static constexpr std::chrono::milliseconds kRefreshPeriod{300};

  ViewerDialog(platform::Framework& framework, const platform::Services& services,
               ConnectProcedure connect);
  ~ViewerDialog() override;
  ViewerDialog(const ViewerDialog&) = delete;
  ViewerDialog& operator=(const ViewerDialog&) = delete;

  bool initDialog() override;
  platform::MessageMap messageMap() override;

  // Year in full, the rest with at least two digits, joined by '_'.
  static std::u16string buildLogFileName(int year, int month, int day, int hour, int minute,
                                         int second);
  void buildLogFilePath();

  void paintPage();
  bool eraseBackground(platform::Bitmap& context);
  void drawCenteredText(platform::Bitmap& context, int left, int top, int right, int bottom,
                        std::u16string_view text, int red, int green, int blue);
  void onStylusDown(std::uint32_t keyFlags, int x, int y);
  // The desktop's keys: Left and Right act as the two bottom buttons, space
  // and 'c' as the connect area, 'f' opens the fix page and 's' the sky page.
  void onKeyDown(char32_t key);

  // One pass of the refresh loop: copies the receiver's values into the
  // display state and posts a repaint. False once the port is the sentinel.
  bool refreshPass();
  void refreshThreadProc(const std::stop_token& stop);

  // Stops the refresh loop and the reader and drops repaints not yet run;
  // after it nothing but the user-interface thread touches the dialog.
  void shutdown();

  DisplayState display() const;
  void setDisplay(const DisplayState& state);
  // Called on the user-interface thread after each repaint a refresh asks
  // for; while one is set, every pass asks for one.
  void setRefreshObserver(std::function<void(const RefreshReport&)> observer);
  // Called on the refresh thread for every pass, repainted or not. Set it
  // before the first connect.
  void setPassObserver(std::function<void(const RefreshReport&)> observer);

  ReceiverContext receiver;
  PageState currentPage = PageState::Initial;  // user-interface thread only
  PageState previousPage = PageState::Initial;
  std::filesystem::path exeFolder;
  std::filesystem::path pageFolder;  // exeFolder, or share/veltrana when installed
  std::filesystem::path logFolder;
  std::filesystem::path logFilePath;

 private:
  bool pressLeftButton();
  bool pressRightButton();
  void actOnLeftButton();
  void actOnRightButton();
  void actOnConnectArea();
  void openPage(PageState page);
  bool connectAreaActive() const;
  void runConnectSequence();
  std::unique_ptr<platform::Bitmap> loadPagePicture(std::string_view fileName);
  const platform::Bitmap* pagePicture(std::string_view fileName);
  // What a paint changed on the composed page: all of it, or some texts.
  struct PageChange {
    bool whole = false;
    std::vector<platform::TextRect> areas;
  };
  const platform::Bitmap* composedPage(std::string_view fileName, std::vector<PageText> texts,
                                       platform::Colour colour, std::vector<SkyMark> sky,
                                       PageChange& change);
  void drawSky(platform::Bitmap& page, const std::vector<SkyMark>& sky);
  void drawOnComposedPage(const PageText& item, platform::Colour colour);
  void addWrapped(std::vector<PageText>& texts, std::u16string_view text,
                  const platform::TextRect& area);
  bool redrawChangedTexts(const platform::Bitmap& picture, std::vector<PageText>& texts,
                          platform::Colour colour, PageChange& change);
  void loadIcons();
  std::vector<PageText> aboutPageTexts() const;

  platform::Framework& framework_;
  platform::Services services_;
  ConnectProcedure connect_;

  mutable std::mutex displayMutex_;
  DisplayState display_;

  std::function<void(const RefreshReport&)> refreshObserver_;
  std::atomic<bool> watchEveryRefresh_{false};
  std::function<void(const RefreshReport&)> passObserver_;

  // What the last paint put on the screen, so that the refresh loop can tell
  // whether another paint would change anything. Behind displayMutex_.
  struct PaintedPage {
    DisplayState display;
    std::filesystem::path picture;
    std::optional<platform::FileIdentity> identity;  // none while unsettled
  };
  std::optional<PaintedPage> painted_;
  bool pageWouldChange(const DisplayState& next) const;
  void rememberPainted(std::optional<DisplayState> shown);
  platform::WorkerThread refreshThread_;
  std::set<std::filesystem::path> reportedMissing_;
  HeldAlarm checksumAlarm_;  // the refresh loop's

  // The last page picture read, kept while its file stays the same version,
  // and that picture with its texts drawn on, kept while they stay the same.
  // Both belong to the user-interface thread.
  struct DecodedPicture {
    std::filesystem::path path;
    std::optional<platform::FileIdentity> identity;
    std::unique_ptr<platform::Bitmap> image;
    std::uint64_t version = 0;
  };
  struct ComposedPage {
    std::uint64_t pictureVersion = 0;
    std::vector<PageText> texts;
    platform::Colour colour;
    std::vector<SkyMark> sky;
    std::unique_ptr<platform::Bitmap> image;
  };
  DecodedPicture picture_;
  ComposedPage composed_;
  // Set by the paint message: the window lost what it showed.
  bool screenStale_ = true;
  std::unique_ptr<platform::Bitmap> largeIcon_;
  std::unique_ptr<platform::Bitmap> smallIcon_;
};

}  // namespace veltrana

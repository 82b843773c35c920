/*
 * Paints the current page and sends the window no more than has changed. paintPage takes a copy of
 * the display state, chooses the texts and hands them to composedPage, which draws them over the
 * page picture. Two caches carry over between paints: picture_ holds the decoded picture with a
 * version number, and composed_ the finished page with what was drawn on it. When only texts
 * differ, just their rectangles are redrawn and presented. At the end rememberPainted records the
 * state that was shown.
 */
#include <algorithm>
#include <optional>
#include <vector>

#include "app/text_wrap.h"
#include "app/viewer_dialog.h"
#include "platform/diagnostics.h"

namespace veltrana {
namespace {

enum class PageTexts { None, Main, Details, Fix, Sky, About };

// stored is the page that paintPage writes back to currentPage, which may differ from the one
// looked up.
struct PageEntry {
  PageState stored;
  std::string_view file;
  PageTexts texts;
};

// Initial and ToMain settle on Main, ToDetails on Details. A value that names no page, such as 6,
// gives nothing, and paintPage then leaves the screen as it is.
std::optional<PageEntry> lookUpPage(PageState page) {
  using enum PageState;
  switch (page) {
    case Initial:
    case Main:
    case ToMain:
      return PageEntry{Main, kMainPageFile, PageTexts::Main};
    case Details:
    case ToDetails:
      return PageEntry{Details, kDetailsPageFile, PageTexts::Details};
    case Info:
      return PageEntry{Info, kInfoPageFile, PageTexts::About};
    case Fix:
      return PageEntry{Fix, kFixPageFile, PageTexts::Fix};
    case Sky:
      return PageEntry{Sky, kSkyPageFile, PageTexts::Sky};
    default:
      return std::nullopt;
  }
}

}  // namespace

platform::Colour textColour(std::int32_t shownStatus) {
  return shownStatus == kShownReceiving ? kReceivingColour : kAlertColour;
}

// A lost connection outranks the status, which may still say receiving.
platform::Colour textColour(const DisplayState& shown) {
  return shown.showing == Showing::NotConnected ? kAlertColour : textColour(shown.shownStatus);
}

// One text per line, centred, top down from the top of area.
void ViewerDialog::addWrapped(std::vector<PageText>& texts, std::u16string_view text,
                              const platform::TextRect& area) {
  if (text.empty()) return;
  const int pitch = kPageNoteFont.cellHeight + 1;
  // Only whole lines count: kNoteArea is 47 high and the pitch is 15, so it takes 3 lines, and
  // kDeviceArea takes 2.
  const auto lineCount = static_cast<std::size_t>((area.bottom - area.top) / pitch);
  platform::Drawing& drawing = framework_.drawing();
  const auto lines =
      wrapText(text, area.right - area.left, lineCount,
               [&](std::u16string_view line) { return drawing.textWidth(line, kPageNoteFont); });
  int top = area.top;
  for (const std::u16string& line : lines) {
    texts.push_back({{area.left, top, area.right, top + pitch}, line, kPageNoteFont.cellHeight});
    top += pitch;
  }
}

// Draws nothing itself; the flag makes the next paint copy the whole page to the window instead of
// the changed areas only.
bool ViewerDialog::eraseBackground(platform::Bitmap&) {
  screenStale_ = true;
  return true;
}

std::unique_ptr<platform::Bitmap> ViewerDialog::loadPagePicture(std::string_view fileName) {
  const auto path = pageFolder / fileName;
  if (auto picture = framework_.drawing().loadBitmap(path)) return picture;
  // insert reports true only the first time a path goes in, so a missing picture is told once and
  // not at every paint.
  if (reportedMissing_.insert(path).second) {
    platform::diagnose(platform::Source::Program,
                       "page picture missing or unreadable: " + path.string());
  }
  platform::Window& window = framework_.window();
  return framework_.drawing().createBitmap(window.width(), window.height(), kPlainPageColour);
}

// The picture is decoded again only when its file is another version, and
// the texts are drawn again only when they or the picture changed; what the
// screen gets is the same as drawing everything anew.
const platform::Bitmap* ViewerDialog::pagePicture(std::string_view fileName) {
  const auto path = pageFolder / fileName;
  const auto identity = services_.files->identify(path);
  // A file without an identity, or one whose remembered identity had not settled, counts as
  // changed. It is loaded again at each paint, so a picture that appears or is still being written
  // is picked up later.
  const bool unchanged = picture_.image && picture_.path == path && identity && picture_.identity &&
                         picture_.identity->settled && picture_.identity->sameVersion(*identity);
  if (unchanged) return picture_.image.get();
  picture_.image = loadPagePicture(fileName);
  picture_.path = path;
  picture_.identity = identity;
  // A new version makes redrawChangedTexts refuse, so the page is composed anew on the new
  // picture.
  ++picture_.version;
  return picture_.image.get();
}

namespace {

bool sameRects(const std::vector<PageText>& a, const std::vector<PageText>& b) {
  // Lists of different length are unequal too, which lets redrawChangedTexts walk both with one
  // index.
  return std::ranges::equal(a, b, {}, &PageText::rect, &PageText::rect);
}

}  // namespace

// Only the texts that differ are drawn again, each on its own piece of the
// picture; false when more than the texts changed.
bool ViewerDialog::redrawChangedTexts(const platform::Bitmap& picture, std::vector<PageText>& texts,
                                      platform::Colour colour, PageChange& change) {
  // Every refusal comes before texts is touched, because composedPage still needs them for the
  // full drawing.
  if (!composed_.image || composed_.pictureVersion != picture_.version ||
      !(composed_.colour == colour) || !sameRects(composed_.texts, texts)) {
    return false;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].text == composed_.texts[i].text) continue;
    // The clean piece of picture goes down first; without it the new text would be drawn over the
    // old one.
    framework_.drawing().copyArea(picture, *composed_.image, texts[i].rect);
    drawOnComposedPage(texts[i], colour);
    change.areas.push_back(texts[i].rect);
  }
  composed_.texts = std::move(texts);
  return true;
}

const platform::Bitmap* ViewerDialog::composedPage(std::string_view fileName,
                                                   std::vector<PageText> texts,
                                                   platform::Colour colour,
                                                   std::vector<SkyMark> sky, PageChange& change) {
  const platform::Bitmap* picture = pagePicture(fileName);
  if (picture == nullptr) return nullptr;
  // The sky is drawn under the texts: any change of it draws the page anew.
  if (sky == composed_.sky && redrawChangedTexts(*picture, texts, colour, change)) {
    return composed_.image.get();
  }
  change.whole = true;
  const int width = picture->width();
  const int height = picture->height();
  // The bitmap is used again while the size stays the same, as the copy below covers all of it.
  if (!composed_.image || composed_.image->width() != width ||
      composed_.image->height() != height) {
    composed_.image = framework_.drawing().createBitmap(width, height, {});
    if (!composed_.image) return nullptr;
  }
  // The order matters: the picture wipes the old page, the sky goes on it, and the texts come
  // last, on top.
  framework_.drawing().blockCopy(*picture, *composed_.image, width, height);
  if (fileName == kSkyPageFile) drawSky(*composed_.image, sky);
  for (const PageText& item : texts) drawOnComposedPage(item, colour);
  // These four must describe exactly what the bitmap now holds, since the next call compares with
  // them to decide what can stay.
  composed_.pictureVersion = picture_.version;
  composed_.texts = std::move(texts);
  composed_.colour = colour;
  composed_.sky = std::move(sky);
  return composed_.image.get();
}

// This run's log once it has been written, its folder before.
std::vector<PageText> ViewerDialog::aboutPageTexts() const {
  const bool written = services_.files->identify(logFilePath).has_value();
  // Joining an empty name adds a trailing separator, which shows that the path is a folder.
  const std::filesystem::path shown = written ? logFilePath : logFolder / "";
  const auto lines = wrapPath(shown.u16string(), kLogPathLineChars, std::size(kLogPathRects));
  std::vector<PageText> texts;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The last value marks a note, drawn in kNoteColour whatever the status colour is.
    texts.push_back({kLogPathRects[i], lines[i], kNoteFont.cellHeight, true});
  }
  return texts;
}

void ViewerDialog::paintPage() {
  // One copy serves the whole paint, so colour, texts and the remembered state agree.
  const DisplayState shown = display();
  const platform::Colour colour = textColour(shown);
  const std::optional<PageEntry> page = lookUpPage(currentPage);
  if (!page) return;
  // Ends a passing state: after ToDetails is painted, currentPage is Details.
  currentPage = page->stored;

  std::vector<PageText> texts;
  std::vector<SkyMark> sky;
  const bool notConnected = shown.showing == Showing::NotConnected;
  const auto value = [notConnected](const std::u16string& text) {
    return notConnected ? std::u16string(kNotConnectedText) : text;
  };
  if (page->texts == PageTexts::Main) {
    texts = {{kLongitudeRect, value(shown.longitudeText)},
             {kLatitudeRect, value(shown.latitudeText)}};
    addWrapped(texts, shown.noteText, kNoteArea);
  } else if (page->texts == PageTexts::Details) {
    texts = {{kBaudRect, value(shown.baudText)}, {kPortRect, value(shown.portText)}};
    if (!notConnected) addWrapped(texts, shown.deviceText, kDeviceArea);
  } else if (page->texts == PageTexts::Fix) {
    for (int row = 0; row < kFixRows; ++row) {
      // Without a connection only the mode row says so. The other rows are still listed, with
      // empty texts, so that the rectangles stay the same and old values are wiped.
      const bool note = notConnected && row == kFixMode;
      texts.push_back(
          {fixRect(row),
           notConnected ? std::u16string(note ? u"not connected" : u"") : shown.fixTexts[row],
           kValueFont.cellHeight});
    }
  } else if (page->texts == PageTexts::Sky && notConnected) {
    texts = {{kSnrArea, std::u16string(kNotConnectedText), kValueFont.cellHeight}};
  } else if (page->texts == PageTexts::Sky) {
    sky = shown.sky;
  }
  if (page->texts == PageTexts::About) texts = aboutPageTexts();
  PageChange change;
  const platform::Bitmap* memory =
      composedPage(page->file, std::move(texts), colour, std::move(sky), change);
  // The early return also leaves screenStale_ as it was, so a whole copy that was due stays due.
  if (memory == nullptr) {
    rememberPainted(std::nullopt);
    return;
  }
  platform::Window& window = framework_.window();
  // A stale screen needs the whole page even if no text changed, as change.areas would then be
  // empty.
  if (change.whole || screenStale_) {
    framework_.drawing().blockCopy(*memory, window.screen(), memory->width(), memory->height());
    window.present();
  } else {
    for (const platform::TextRect& area : change.areas) {
      framework_.drawing().copyArea(*memory, window.screen(), area);
    }
    window.presentAreas(change.areas);
  }
  screenStale_ = false;
  rememberPainted(shown);
}

// Nothing painted is remembered as nothing, so that every pass paints again.
void ViewerDialog::rememberPainted(std::optional<DisplayState> shown) {
  // An unsettled identity is stored as none, so the record never vouches for a file that may still
  // change. The lock covers painted_; picture_ is read for this test before it is taken.
  const bool settled = picture_.identity && picture_.identity->settled;
  std::lock_guard lock(displayMutex_);
  if (!shown) {
    painted_.reset();
    return;
  }
  painted_ = PaintedPage{std::move(*shown), picture_.path,
                         settled ? picture_.identity : std::optional<platform::FileIdentity>()};
}

// Draws in one of three ways: notes in their own colour and face, texts of another height in the
// page font's face at that height, and the rest through drawCenteredText.
void ViewerDialog::drawOnComposedPage(const PageText& item, platform::Colour colour) {
  if (item.note) {
    framework_.drawing().drawText(*composed_.image, item.rect, item.text, kNoteColour,
                                  {item.cellHeight, kNoteFont.bold, kNoteFont.face});
    return;
  }
  if (item.cellHeight != kPageFont.cellHeight) {
    framework_.drawing().drawText(*composed_.image, item.rect, item.text, colour,
                                  {item.cellHeight, kPageFont.bold, kPageFont.face});
    return;
  }
  drawCenteredText(*composed_.image, item.rect.left, item.rect.top, item.rect.right,
                   item.rect.bottom, item.text, colour.red, colour.green, colour.blue);
}

void ViewerDialog::drawCenteredText(platform::Bitmap& context, int left, int top, int right,
                                    int bottom, std::u16string_view text, int red, int green,
                                    int blue) {
  // Centring is the only layout the pages use.
  const platform::Colour colour{static_cast<std::uint8_t>(red & 0xFF),
                                static_cast<std::uint8_t>(green & 0xFF),
                                static_cast<std::uint8_t>(blue & 0xFF)};
  framework_.drawing().drawText(context, {left, top, right, bottom}, text, colour, kPageFont);
}

}  // namespace veltrana

#include <optional>
#include <vector>

#include "app/viewer_dialog.h"
#include "platform/diagnostics.h"

namespace veltrana {
namespace {

enum class PageTexts { None, Main, Details };

struct PageEntry {
  PageState stored;
  std::string_view file;
  PageTexts texts;
};

std::optional<PageEntry> lookUpPage(std::int32_t page) {
  switch (page) {
    case Initial:
    case Main:
    case ToMain:
      return PageEntry{Main, kMainPageFile, PageTexts::Main};
    case Details:
    case ToDetails:
      return PageEntry{Details, kDetailsPageFile, PageTexts::Details};
    case Info:
      return PageEntry{Info, kInfoPageFile, PageTexts::None};
    default:
      return std::nullopt;
  }
}

struct TextItem {
  platform::TextRect rect;
  const std::u16string* value;
};

}  // namespace

platform::Colour textColour(std::int32_t shownStatus) {
  return shownStatus == kShownReceiving ? kReceivingColour : kAlertColour;
}

bool ViewerDialog::eraseBackground(platform::Bitmap&) { return true; }

std::unique_ptr<platform::Bitmap> ViewerDialog::loadPagePicture(std::string_view fileName) {
  const auto path = exeFolder / fileName;
  if (auto picture = framework_.drawing().loadBitmap(path)) return picture;
  if (reportedMissing_.insert(path).second) {
    platform::diagnose("veltrana: page picture missing or unreadable: " + path.string());
  }
  platform::Window& window = framework_.window();
  return framework_.drawing().createBitmap(window.width(), window.height(), kPlainPageColour);
}

void ViewerDialog::paintPage() {
  const DisplayState shown = display();
  const platform::Colour colour = textColour(shown.shownStatus);
  const std::optional<PageEntry> page = lookUpPage(currentPage);
  if (!page) return;
  currentPage = page->stored;

  auto memory = loadPagePicture(page->file);
  if (!memory) return;
  const std::u16string notConnected(kNotConnectedText);
  std::vector<TextItem> items;
  if (page->texts == PageTexts::Main) {
    items = {{kLongitudeRect, &shown.longitudeText}, {kLatitudeRect, &shown.latitudeText}};
  } else if (page->texts == PageTexts::Details) {
    items = {{kBaudRect, &shown.baudText}, {kPortRect, &shown.portText}};
  }
  if (shown.notConnected == 0 || shown.notConnected == 1) {
    for (const TextItem& item : items) {
      const std::u16string& text = shown.notConnected == 1 ? notConnected : *item.value;
      drawCenteredText(*memory, item.rect.left, item.rect.top, item.rect.right, item.rect.bottom,
                       text, colour.red, colour.green, colour.blue, kCentreFlag);
    }
  }
  platform::Window& window = framework_.window();
  framework_.drawing().blockCopy(*memory, window.screen(), memory->width(), memory->height());
  window.present();
}

void ViewerDialog::drawCenteredText(platform::Bitmap& context, int left, int top, int right,
                                    int bottom, std::u16string_view text, int red, int green,
                                    int blue, std::uint32_t) {
  // Centring is the only layout the pages use, whatever the flags say.
  const platform::Colour colour{static_cast<std::uint8_t>(red & 0xFF),
                                static_cast<std::uint8_t>(green & 0xFF),
                                static_cast<std::uint8_t>(blue & 0xFF)};
  framework_.drawing().drawText(context, {left, top, right, bottom}, text, colour, kPageFont);
}

}  // namespace veltrana

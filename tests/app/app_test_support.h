/*
 * Gives the viewer's tests picture files, an in-memory file store that identifies real files, and
 * a framework that counts drawing work. CountingFramework wraps another Framework and forwards to
 * it, with drawing() returning its own CountingDrawing so that calls made through it are counted
 * on the way. A test makes the real framework first, passes the wrapper to the code under test and
 * reads the counters afterwards.
 */
#pragma once
// Doubles and fixtures shared by the viewer's tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/viewer_dialog.h"
#include "platform/drawing.h"
#include "platform/files.h"
#include "platform/front.h"
#include "platform/system.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_system.h"
#include "platform/testing/memory_files.h"
#include "temp_folder.h"

namespace veltrana::testing {

// Writes a 24-bit BMP of one colour.
void writeSolidBmp(const std::filesystem::path& file, int width, int height,
                   platform::Colour colour);

// Files in memory, but the page pictures are real files in a scratch folder.
class PicturesOnDisk : public platform::MemoryFiles {
 public:
  // Replaces only the identity lookup, asking the host's files; the other operations stay those of
  // MemoryFiles.
  std::optional<platform::FileIdentity> identify(const std::filesystem::path& path) override;
};

// The headless front with its drawing counted: pictures decoded, texts drawn.
class CountingFramework : public platform::Framework {
 public:
  // Takes real.drawing() once, here, so a different drawing object returned by real later would
  // not be noticed. real and its drawing must outlive this object, which holds both by reference.
  explicit CountingFramework(platform::Framework& real) : real_(real), drawing_(real.drawing()) {}

  // Hands out the wrapper instead of the real drawing; without this the decode and text counts
  // would stay at zero.
  platform::Drawing& drawing() override { return drawing_; }
  platform::Window& window() override { return real_.window(); }
  platform::WaitCursor& waitCursor() override { return real_.waitCursor(); }
  int runModal(platform::Dialog& dialog) override { return real_.runModal(dialog); }
  void endModal(int result) override { real_.endModal(result); }
  void post(std::function<void()> work) override { real_.post(std::move(work)); }
  void postRepaint(std::function<void()> work) override {
    // Counted when posted, before the work is passed on, so the count does not tell whether the
    // repaint took place.
    ++repaintsPosted_;
    real_.postRepaint(std::move(work));
  }
  void discardPosted() override { real_.discardPosted(); }
  void runBusy(const std::function<void()>& work, const std::function<void()>& cancel) override {
    real_.runBusy(work, cancel);
  }

  // The counts run from construction and have no reset, so a test of one step compares the values
  // before and after it.
  int decodes() const { return drawing_.decodes; }
  int textsDrawn() const { return drawing_.texts; }
  int repaintsPosted() const { return repaintsPosted_; }

 private:
  class CountingDrawing : public platform::Drawing {
   public:
    explicit CountingDrawing(platform::Drawing& real) : real_(real) {}
    std::unique_ptr<platform::Bitmap> loadBitmap(const std::filesystem::path& file) override {
      // Counted before the load, so a file that fails to load counts as well.
      ++decodes;
      return real_.loadBitmap(file);
    }
    std::unique_ptr<platform::Bitmap> createBitmap(int width, int height,
                                                   platform::Colour fill) override {
      return real_.createBitmap(width, height, fill);
    }
    std::string fontProblem(const platform::FontSpec& font) override {
      return real_.fontProblem(font);
    }
    void drawText(platform::Bitmap& target, const platform::TextRect& rect,
                  std::u16string_view text, platform::Colour colour,
                  const platform::FontSpec& font) override {
      // One per call, whatever the length of the text.
      ++texts;
      real_.drawText(target, rect, text, colour, font);
    }
    int textWidth(std::u16string_view text, const platform::FontSpec& font) override {
      return real_.textWidth(text, font);
    }
    void blockCopy(const platform::Bitmap& source, platform::Bitmap& destination, int width,
                   int height) override {
      real_.blockCopy(source, destination, width, height);
    }
    void copyArea(const platform::Bitmap& source, platform::Bitmap& destination,
                  const platform::TextRect& area) override {
      real_.copyArea(source, destination, area);
    }
    bool savePng(const platform::Bitmap& bitmap, const std::filesystem::path& file) override {
      return real_.savePng(bitmap, file);
    }
    void fillRect(platform::Bitmap& target, const platform::TextRect& area,
                  platform::Colour colour) override {
      real_.fillRect(target, area, colour);
    }

    // Atomic, so a count can be read while another thread draws.
    std::atomic<int> decodes{0};
    std::atomic<int> texts{0};

   private:
    platform::Drawing& real_;
  };

  platform::Framework& real_;
  CountingDrawing drawing_;
  std::atomic<int> repaintsPosted_{0};
};

// Counts of pixels of exactly one colour inside a box (right, bottom outside).
int countPixels(const platform::Bitmap& bitmap, const platform::TextRect& box,
                platform::Colour colour);

}  // namespace veltrana::testing

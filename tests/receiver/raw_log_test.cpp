#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/files_linux.h"
#include "platform/text.h"
#include "receiver/sentence_framer.h"
#include "test_support.h"

namespace veltrana {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes utf16le(std::u16string_view text) {
  Bytes bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kBom = {0xFF, 0xFE};

class RawLog : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("veltrana-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  Bytes fileBytes(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  std::u16string pathText(const fs::path& path) const {
    return platform::utf8ToUtf16(path.string());
  }

  fs::path folder_;
  platform::LinuxFiles files_;
  platform::FakeClock clock_;
  testing::ScriptedSerial serial_;
  platform::Services services_{&serial_, &clock_, &files_, nullptr, nullptr, nullptr};
};

TEST_F(RawLog, TheByteOrderMarkComesOnlyBeforeTheFirstRecordOfAnEmptyFile) {
  struct Case {
    std::string name;
    std::optional<Bytes> existing;  // none: the file does not exist yet
    Bytes prefix;
  };
  const std::vector<Case> cases = {
      {"new file", std::nullopt, kBom},
      {"existing empty file", Bytes{}, kBom},
      {"existing file without mark", Bytes{'a', 0, 'b', 0}, Bytes{'a', 0, 'b', 0}},
      {"existing log", kBom + utf16le(u"$GPX*00\r\n"), kBom + utf16le(u"$GPX*00\r\n")},
  };
  for (const Case& c : cases) {
    const fs::path path = folder_ / (c.name + ".txt");
    if (c.existing) {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(c.existing->data()),
                static_cast<std::streamsize>(c.existing->size()));
    }
    ReceiverContext context(services_);
    context.setLogging(pathText(path));
    context.appendLog(u"$GPA*56\r\n");
    context.appendLog(u"$GPB*55\r\n");
    EXPECT_EQ(fileBytes(path), c.prefix + utf16le(u"$GPA*56\r\n$GPB*55\r\n")) << c.name;
  }
}

TEST_F(RawLog, AReconnectAppendsToTheSameFile) {
  const fs::path path = folder_ / "run.txt";
  ReceiverContext context(services_);
  context.setLogging(pathText(path));
  context.appendLog(u"$GPA*56\r\n");
  context.reset();
  context.setLogging(pathText(path));
  context.appendLog(u"$GPB*55\r\n");
  EXPECT_EQ(fileBytes(path), kBom + utf16le(u"$GPA*56\r\n$GPB*55\r\n"));
}

TEST_F(RawLog, AFailedAppendIsRetriedByTheNextRecord) {
  const fs::path missing = folder_ / "LogFile";
  const fs::path path = missing / "run.txt";
  ReceiverContext context(services_);
  context.setLogging(pathText(path));
  context.appendLog(u"$GPA*56\r\n");  // the folder does not exist yet
  EXPECT_FALSE(fs::exists(path));
  fs::create_directories(missing);
  context.appendLog(u"$GPB*55\r\n");
  EXPECT_EQ(fileBytes(path), kBom + utf16le(u"$GPB*55\r\n"));
}

TEST_F(RawLog, NothingIsWrittenWithoutAPath) {
  testing::RecordingFiles recording;
  platform::Services services{&serial_, &clock_, &recording, nullptr, nullptr, nullptr};
  ReceiverContext context(services);
  context.appendLog(u"$GPA*56\r\n");
  EXPECT_EQ(recording.attempts, 0);
}

TEST_F(RawLog, SentencesAreLoggedAsReceivedThroughTheAnsiCodePage) {
  const fs::path path = folder_ / "run.txt";
  ReceiverContext context(services_);
  context.setLogging(pathText(path));
  SentenceFramer framer(context);
  // A receiver's own text field with an e-acute and a euro sign (1252 bytes).
  const std::string sentence = testing::withChecksum("GPTXT,01,01,02,caf\xE9 \x80");
  framer.takeRead(testing::bytesOf(sentence + "\r\n"));
  std::u16string expected = u"$GPTXT,01,01,02,caf\u00E9 \u20AC";
  expected += std::u16string(sentence.end() - 3, sentence.end());
  expected += u"\r\n";
  EXPECT_EQ(fileBytes(path), kBom + utf16le(expected));
}

}  // namespace
}  // namespace veltrana

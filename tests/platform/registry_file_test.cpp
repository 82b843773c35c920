/*
 * Checks that the text of a .reg file becomes a tree of keys and values, and that what cannot be
 * used is reported without losing the rest. Most tests load bytes from memory under an invented
 * file name, which then heads the warnings, and read the values back. They do so by path or
 * through key handles, which are opened, used for queries or enumeration, and closed. The last
 * tests cover the room a caller gives for a result, files that cannot be read, and a reader and a
 * writer working at the same time.
 */
#include "platform/registry_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace veltrana::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Copies the bytes as they are without checking them, so it also serves for text that is
// deliberately not UTF-8.
Bytes utf8(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Puts the low byte of each unit first, as the mark FF FE announces. The euro sign U+20AC becomes
// AC 20.
Bytes utf16WithBom(std::u16string_view text) {
  Bytes bytes{0xFF, 0xFE};
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// Right for ASCII only, where one byte is one character. Other text has to be written as a UTF-16
// literal.
std::u16string widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Reads a value through the Registry role, as the discovery does.
std::optional<Bytes> query(FileRegistry& registry, std::u16string_view path,
                           std::u16string_view name, std::uint32_t room = 512) {
  RegistryKey key = kNoKey;
  if (!registry.openKey(path, key)) return std::nullopt;
  Bytes data(room);
  // Carries the room in and the size of the value out, which is why the buffer is cut down to it
  // at the end.
  std::uint32_t size = room;
  bool ok = registry.queryValue(key, name, data.data(), size);
  // Closed before the result is looked at, so a failed query does not leave the key open.
  registry.closeKey(key);
  if (!ok) return std::nullopt;
  data.resize(size);
  return data;
}

std::vector<std::u16string> enumerate(FileRegistry& registry, std::u16string_view path) {
  std::vector<std::u16string> names;
  RegistryKey key = kNoKey;
  if (!registry.openKey(path, key)) return names;
  char16_t name[256];
  for (std::uint32_t index = 0;; ++index) {
    // Set afresh for each name, because the call replaces it with the length of the name it
    // returned. Left alone, a short name would leave too little room for the next one.
    std::uint32_t capacity = 256;
    if (!registry.enumSubkey(key, index, name, capacity)) break;
    names.emplace_back(name, capacity);
  }
  registry.closeKey(key);
  return names;
}

// Holds one example of each thing a file can say: a default value, escaped quotes and backslashes,
// hex data continued on a second line, and a value and a key that are set and then deleted. It has
// no header, since each test puts its own in front.
const char* const kGoodFile =
    "; GPS set-up of a test handheld\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\GPS Intermediate Driver]\r\n"
    "\"IsEnabled\"=dword:00000001\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\GPS Intermediate Driver\\Multiplexer]\r\n"
    "\"DriverInterface\"=\"GPD0:\"\r\n"
    "@=\"default \\\"quoted\\\" C:\\\\gps\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Drivers\\Active\\12]\r\n"
    "\"Name\"=\"COM5:\"\r\n"
    "\"Key\"=\"Drivers\\\\BuiltIn\\\\Serial5\"\r\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "  03\r\n"
    "\"Gone\"=\"soon\"\r\n"
    "\"Gone\"=-\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Drivers\\Active\\07]\r\n"
    "\"Name\"=\"COM2:\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Drivers\\Active\\99]\r\n"
    "\"Name\"=\"COM9:\"\r\n"
    "[-HKEY_LOCAL_MACHINE\\Drivers\\Active\\99]\r\n";

void expectGoodFileContent(FileRegistry& registry) {
  // A number is handed out as four bytes with the lowest first, so 1 reads as 1, 0, 0, 0.
  EXPECT_EQ(query(registry, u"System\\CurrentControlSet\\GPS Intermediate Driver", u"IsEnabled"),
            (Bytes{1, 0, 0, 0}));
  // Names of keys and values match whatever their case. Text comes out as UTF-16 with its closing
  // zero, so the five characters of "GPD0:" take 12 bytes.
  EXPECT_EQ(query(registry, u"SYSTEM\\currentcontrolset\\gps intermediate driver\\MULTIPLEXER",
                  u"driverinterface"),
            (Bytes{'G', 0, 'P', 0, 'D', 0, '0', 0, ':', 0, 0, 0}));
  // The empty value name stands for the default value, written as @ in the file.
  EXPECT_EQ(
      registry.readText(u"System\\CurrentControlSet\\GPS Intermediate Driver\\Multiplexer", u""),
      u"default \"quoted\" C:\\gps");
  EXPECT_EQ(registry.readText(u"Drivers\\Active\\12", u"Key"), u"Drivers\\BuiltIn\\Serial5");
  EXPECT_EQ(query(registry, u"Drivers\\Active\\12", u"Blob"), (Bytes{1, 2, 3}));
  EXPECT_FALSE(query(registry, u"Drivers\\Active\\12", u"Gone"));
  // Subkeys come in the order of the file, not sorted, so 12 stays ahead of 07. The deleted key 99
  // is gone from the list.
  EXPECT_EQ(enumerate(registry, u"Drivers\\Active"), (std::vector<std::u16string>{u"12", u"07"}));
}

TEST(RegistryFileParser, ReadsTheSameContentInEveryEncoding) {
  std::string body = kGoodFile;
  struct Case {
    const char* label;
    Bytes bytes;
  } cases[] = {
      {"UTF-8, version 5", utf8("Windows Registry Editor Version 5.00\r\n\r\n" + body)},
      {"UTF-8 with BOM", utf8("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n" + body)},
      {"UTF-16LE with BOM", utf16WithBom(widen("Windows Registry Editor Version 5.00\r\n" + body))},
      {"REGEDIT4, LF line ends",
       [&] {
         std::string text = "REGEDIT4\n" + body;
         // With the carriage returns removed, the same body tests plain LF line ends, also within
         // the continued hex value.
         std::erase(text, '\r');
         return utf8(text);
       }()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    FileRegistry registry;
    registry.loadText(c.bytes, "good.reg");
    EXPECT_TRUE(registry.warnings().empty()) << registry.warnings().front();
    expectGoodFileContent(registry);
  }
}

TEST(RegistryFileParser, DecodesNonAsciiTextInEachEncoding) {
  const std::u16string expected = u"Gr\u00FC\u00DFe \u20AC";
  FileRegistry utf8File;
  // The literal is broken after \x9F because a hex escape takes in all the hex digits that follow,
  // and the letter e would be one of them.
  utf8File.loadText(utf8("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"T\"=\"Gr\xC3\xBC\xC3\x9F"
                         "e \xE2\x82\xAC\"\n"),
                    "u8.reg");
  EXPECT_EQ(utf8File.readText(u"K", u"T"), expected);
  // Not UTF-8: an old export in the ANSI code page.
  FileRegistry ansiFile;
  // The bytes FC DF cannot occur in UTF-8, so the whole text is read by the code page instead, in
  // which 80 is the euro sign.
  ansiFile.loadText(utf8("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"T\"=\"Gr\xFC\xDF"
                         "e \x80\"\n"),
                    "ansi.reg");
  EXPECT_EQ(ansiFile.readText(u"K", u"T"), expected);
  FileRegistry utf16File;
  utf16File.loadText(utf16WithBom(u"Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\K]"
                                  u"\r\n\"T\"=\"Gr\u00FC\u00DFe \u20AC\"\r\n"),
                     "u16.reg");
  EXPECT_EQ(utf16File.readText(u"K", u"T"), expected);
}

// Each bad line may cost exactly one warning and nothing else. The good keys placed before and
// after it show that reading goes on from the next line.
TEST(RegistryFileParser, ReportsEachMalformedLineByFileAndNumberAndKeepsTheRest) {
  struct Case {
    const char* line;
    const char* message;  // a part of the expected warning
  } cases[] = {
      {"[HKEY_LOCAL_MACHINE\\Broken", "closing ']'"},
      {"[HKEY_NOWHERE\\X]", "unknown root key"},
      {"[HKEY_LOCAL_MACHINE\\A\\\\B]", "empty key name"},
      {"\"Name\" \"text\"", "expected '='"},
      {"\"Name=\"text\"", "expected '='"},
      {"\"Unclosed=1", "closing quote"},
      {"\"Bad\\q\"=\"x\"", "bad escape"},
      {"\"T\"=\"open", "malformed value data"},
      {"\"T\"=\"a\\x\"", "malformed value data"},
      {"\"T\"=\"done\" trailing", "malformed value data"},
      {"\"N\"=dword:123456789", "malformed value data"},
      {"\"N\"=dword:12g4", "malformed value data"},
      {"\"N\"=dword:", "malformed value data"},
      {"\"H\"=hex:01,zz", "malformed value data"},
      {"\"H\"=hex:01,,02", "malformed value data"},
      {"\"H\"=hex(2:00", "malformed value data"},
      {"\"S\"=string:abc", "malformed value data"},
      {"just some words", "expected a [key] line"},
      {"\"H\"=hex:01,\\", "no continuation line"},  // the key after it still counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The bad line is always the fourth: the header, a key and its value come before it. The last
    // case ends in a backslash, so the key line after it has to be seen as a key and not swallowed
    // as hex data.
    std::string text = std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Before]\n\"A\"=dword:1\n") +
                       c.line + "\n[HKEY_LOCAL_MACHINE\\After]\n\"B\"=\"still read\"\n";
    FileRegistry registry;
    registry.loadText(utf8(text), "user.reg");
    auto warnings = registry.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    // Searching backwards from position 0 can only match at the very start, so this tests how the
    // warning begins.
    EXPECT_EQ(warnings[0].rfind("user.reg:4: ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find(c.message), std::string::npos) << warnings[0];
    EXPECT_EQ(registry.readNumber(u"Before", u"A"), 1u);
    EXPECT_EQ(registry.readText(u"After", u"B"), u"still read");
  }
}

// Here the place is part of the expected text. An empty file has no line to name, and a key of
// another root is reported once, with no further warning for the value below it.
TEST(RegistryFileParser, WarnsAboutFileLevelProblemsAndOtherHives) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:1\n", "x.reg:1: missing header"},
      {"", "x.reg: empty file"},
      {"REGEDIT4\n\"A\"=dword:1\n", "x.reg:2: value before any [key]"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"H\"=hex:01,\\\n", "x.reg:3: hex value ends with"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=dword:1\n",
       "x.reg:2: key outside HKEY_LOCAL_MACHINE ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FileRegistry registry;
    registry.loadText(utf8(c.text), "x.reg");
    auto warnings = registry.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind(c.message, 0), 0u) << warnings[0];
  }
  // The other hive's values do not leak into the key of the same name here.
  FileRegistry registry;
  // Takes the case with the other root by its position in the table, so it has to stay the fifth
  // entry.
  registry.loadText(utf8(cases[4].text), "x.reg");
  EXPECT_FALSE(registry.keyExists(u"K"));
}

// HKLM is accepted as the short form of the root. A later value replaces an earlier one even when
// its type differs, as here a number becomes text.
TEST(RegistryFileParser, LaterDefinitionsWinAndSectionsMayRepeat) {
  FileRegistry registry;
  registry.loadText(utf8("REGEDIT4\n[HKLM\\K]\n\"A\"=dword:1\n[HKEY_LOCAL_MACHINE\\k]\n"
                         "\"a\"=\"text now\"\n\"B\"=dword:ffffffff\n"),
                    "x.reg");
  EXPECT_TRUE(registry.warnings().empty());
  EXPECT_EQ(registry.readText(u"K", u"A"), u"text now");
  EXPECT_EQ(registry.readNumber(u"K", u"B"), 0xFFFFFFFFu);
  // The empty path stands for the root. Both sections went into one key, which keeps the spelling
  // it was first given.
  EXPECT_EQ(registry.subkeyNames(u""), std::vector<std::u16string>{u"K"});
}

class RegistryBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.loadText(utf8("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\Active\\ABCD]\n"
                           "\"Name\"=\"COM4:\"\n\"Number\"=dword:01020304\n"),
                      "x.reg");
  }
  FileRegistry registry;
};

// A value is handed over whole or not at all. "COM4:" with its closing zero takes 12 bytes, so 11
// is refused, and so is a missing value whatever the room.
TEST_F(RegistryBuffers, AValueReadsOnlyIntoRoomForAllOfIt) {
  struct Case {
    const char16_t* name;
    std::uint32_t room;
    bool fits;
  } cases[] = {
      {u"Name", 12, true},  {u"Name", 11, false},  {u"Name", 0, false},
      {u"Number", 4, true}, {u"Number", 3, false}, {u"Missing", 512, false},
  };
  RegistryKey key = kNoKey;
  ASSERT_TRUE(registry.openKey(u"Drivers\\Active\\ABCD", key));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::string(c.name, c.name + 3) << " in " << c.room);
    // One byte more than the room is allocated and marked, so a write past the end shows up. It
    // also keeps the buffer from being empty when the room is 0.
    Bytes data(c.room + 1, 0xEE);
    std::uint32_t size = c.room;
    EXPECT_EQ(registry.queryValue(key, c.name, data.data(), size), c.fits);
    EXPECT_EQ(data[c.room], 0xEE) << "wrote past the room given";
    if (c.fits) {
      EXPECT_EQ(size, c.room);
    }
  }
  std::uint32_t size = 4;
  Bytes data(4);
  ASSERT_TRUE(registry.queryValue(key, u"number", data.data(), size));
  EXPECT_EQ(data, (Bytes{4, 3, 2, 1}));
  registry.closeKey(key);
  // A closed handle has to be refused, although the value and the buffer would still fit.
  EXPECT_FALSE(registry.queryValue(key, u"Number", data.data(), size)) << "closed handle";
}

// The capacity counts the closing zero on the way in but not on the way out: 5 is needed for
// "ABCD", and 4 comes back.
TEST_F(RegistryBuffers, ASubkeyNameReadsOnlyWithRoomForItsTerminator) {
  RegistryKey key = kNoKey;
  ASSERT_TRUE(registry.openKey(u"Drivers\\Active", key));
  char16_t name[8];
  std::uint32_t capacity = 4;  // "ABCD" and no room for the zero
  EXPECT_FALSE(registry.enumSubkey(key, 0, name, capacity));
  capacity = 5;
  ASSERT_TRUE(registry.enumSubkey(key, 0, name, capacity));
  EXPECT_EQ(capacity, 4u);
  EXPECT_EQ(std::u16string(name), u"ABCD");
  capacity = 8;
  EXPECT_FALSE(registry.enumSubkey(key, 1, name, capacity)) << "past the last subkey";
  registry.closeKey(key);
  RegistryKey missing = kNoKey;
  EXPECT_FALSE(registry.openKey(u"Drivers\\Nothing", missing));
  // A doubled separator makes an empty key name, and the path is refused rather than read as
  // Drivers\Active.
  EXPECT_FALSE(registry.openKey(u"Drivers\\\\Active", missing));
}

// Writes one byte and then stretches the file, which gives it the wanted length without writing
// that much data. The stream has closed by then, so the size set is the final one.
void makeSparse(const fs::path& file, std::uintmax_t size) {
  std::ofstream(file, std::ios::binary).put('R');
  fs::resize_file(file, size);
}

TEST(RegistryLoad, AFileThatCannotBeReadIsSkippedWithItsReason) {
  veltrana::testing::TempFolder scratch{"veltrana-registry"};
  const fs::path& folder = scratch.path();
  fs::create_directory(folder / "folder.reg");
  // One byte over the limit of 16 MB, the smallest size that has to be refused.
  makeSparse(folder / "huge.reg", (16u << 20) + 1);
  struct Case {
    fs::path file;
    const char* reason;
  } cases[] = {
      {folder / "absent.reg", "absent.reg: cannot read: No such file"},
      {folder / "folder.reg", "folder.reg: cannot read: a folder, not a file"},
      {folder / "huge.reg", "huge.reg: cannot read: larger than 16 MB"},
      {"/dev/zero", "/dev/zero: cannot read: not a regular file"},
      {"/proc/self/mem", "/proc/self/mem: cannot read: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    FileRegistry registry;
    // The cases fail at different stages: the file is missing, is of the wrong type, is too large,
    // or fails only when it is read. Each one has to return false and leave a single warning with
    // its reason.
    EXPECT_FALSE(registry.loadFile(c.file));
    ASSERT_EQ(registry.warnings().size(), 1u);
    EXPECT_NE(registry.warnings()[0].find(c.reason), std::string::npos) << registry.warnings()[0];
    // A failed load still leaves a registry that takes writes and reads.
    registry.setVolatileNumber(u"K", u"N", 1);
    EXPECT_TRUE(setNumberAt(registry, u"K", u"N", 0)) << "a registry in memory only";
  }
  // Writing to the registry must not have created the missing file, nor replaced the folder.
  EXPECT_FALSE(fs::exists(folder / "absent.reg"));
  EXPECT_TRUE(fs::is_directory(folder / "folder.reg"));
}

TEST(RegistryThreads, ReadersAndWritersShareTheTree) {
  FileRegistry registry;
  registry.loadText(utf8("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"N\"=dword:0\n"), "x.reg");
  // Declared after the registry, so the thread is joined before the tree goes away, also when a
  // check in the loop below returns early.
  std::jthread writer([&] {
    for (std::uint32_t i = 0; i < 200; ++i) {
      RegistryKey key = kNoKey;
      if (registry.openKey(u"K", key)) {
        registry.setNumber(key, u"N", i);
        registry.closeKey(key);
      }
      // Adds a subkey under the very key whose subkeys the other thread is listing.
      registry.setVolatileText(u"K\\Sub", u"T", u"text");
    }
  });
  for (int i = 0; i < 200; ++i) {
    auto value = query(registry, u"K", u"N");
    // The value exists from the start and is only ever replaced, so a reader must find it each
    // time, with its full four bytes.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->size(), 4u);
    enumerate(registry, u"K");
  }
}

}  // namespace
}  // namespace veltrana::platform

// The system's registry through the Win32 role. Each run of the suite has a
// Wine prefix of its own, so the fixture may create keys under HKLM.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/win32/registry_win32.h"

namespace veltrana::platform {
namespace {

// One key per process: ctest runs the cases side by side.
const std::wstring kFixtureKey =
    L"Software\\VeltranaTest" + std::to_wstring(::GetCurrentProcessId());
// Copied unit by unit, which works because wchar_t has 16 bits on Windows. It must stay below
// kFixtureKey, as globals in a file are initialised in order.
const std::u16string kFixturePath(kFixtureKey.begin(), kFixtureKey.end());

// size counts bytes, 128 here, while the buffer holds 64 characters. A failed read gives "?", so
// it cannot be mistaken for an empty value.
std::u16string readText(Registry& registry, RegistryKey key, std::u16string_view name) {
  char16_t buffer[64] = {};
  std::uint32_t size = sizeof buffer;
  if (!registry.queryValue(key, name, reinterpret_cast<std::uint8_t*>(buffer), size)) return u"?";
  return buffer;
}

// Makes a real key with a text, a number and two subkeys for each test and removes the whole tree
// afterwards. Tests in one process use the same path, so leftovers would show up in the next one.
class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFixtureKey.c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // sizeof includes the terminator that REG_SZ data should carry: 15 characters, 30 bytes.
    const wchar_t text[] = L"Generic Serial";
    ::RegSetValueExW(key, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    const DWORD enabled = 1;
    ::RegSetValueExW(key, L"IsEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled),
                     sizeof enabled);
    for (const wchar_t* child : {L"First", L"Second"}) {
      HKEY made = nullptr;
      ::RegCreateKeyExW(key, child, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr);
      ::RegCloseKey(made);
    }
    ::RegCloseKey(key);
  }
  void TearDown() override { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kFixtureKey.c_str()); }

  // Must be declared before registry, which is built from it. Tests fill it later, and registry
  // sees the change.
  FileRegistry overlay;
  Win32Registry registry{overlay};
};

TEST_F(Win32RegistryTest, ReadsTextNumbersAndSubkeysOfTheSystem) {
  RegistryKey key = kNoKey;
  ASSERT_TRUE(registry.openKey(kFixturePath, key));
  EXPECT_EQ(readText(registry, key, u"Name"), u"Generic Serial");
  std::uint8_t number[4] = {};
  std::uint32_t size = sizeof number;
  ASSERT_TRUE(registry.queryValue(key, u"IsEnabled", number, size));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(number[0], 1);
  std::uint8_t tooSmall[4] = {};
  // size is both input and output, so it is set again before the call; 4 bytes cannot hold the 30
  // of the name.
  size = sizeof tooSmall;
  EXPECT_FALSE(registry.queryValue(key, u"Name", tooSmall, size));
  EXPECT_FALSE(registry.queryValue(key, u"Absent", number, size));

  char16_t name[16] = {};
  std::uint32_t capacity = 16;
  ASSERT_TRUE(registry.enumSubkey(key, 0, name, capacity));
  EXPECT_EQ(std::u16string(name), u"First");
  EXPECT_EQ(capacity, 5u);
  capacity = 3;  // "Second" and its terminator need 7
  // A name that does not fit fails but reports its length, 6 without the terminator, while an
  // index past the last subkey fails with 0. A caller can tell the two apart by capacity.
  EXPECT_FALSE(registry.enumSubkey(key, 1, name, capacity));
  EXPECT_EQ(capacity, 6u);
  capacity = 16;
  EXPECT_FALSE(registry.enumSubkey(key, 2, name, capacity));
  EXPECT_EQ(capacity, 0u);
  registry.closeKey(key);
  EXPECT_FALSE(registry.queryValue(key, u"Name", number, size));  // closed
}

TEST_F(Win32RegistryTest, OpensButNeverCreatesKeys) {
  RegistryKey key = kNoKey;
  EXPECT_FALSE(registry.openKey(kFixturePath + u"\\Missing", key));
  // Asks the system directly, since an open that failed could still have left a key behind.
  EXPECT_FALSE(Win32Registry::systemKeyExists(kFixturePath + u"\\Missing"));
  EXPECT_TRUE(Win32Registry::systemKeyExists(kFixturePath));
}

TEST_F(Win32RegistryTest, WritesTheNumberIntoTheExistingKey) {
  RegistryKey key = kNoKey;
  ASSERT_TRUE(registry.openKey(kFixturePath, key));
  ASSERT_TRUE(registry.setNumber(key, u"IsEnabled", 0));
  // 7 is neither the old value nor the new one, so a read that stored nothing would show.
  DWORD value = 7;
  DWORD size = sizeof value;
  ASSERT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, kFixtureKey.c_str(), L"IsEnabled", RRF_RT_REG_DWORD,
                           nullptr, &value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 0u);
  registry.closeKey(key);
}

TEST_F(Win32RegistryTest, TheOverlayAnswersForKeysItHolds) {
  overlay.setVolatileText(u"Drivers\\Active\\01", u"Name", u"COM5:");
  // The system holds the same value name with other text, so the read below shows which side
  // answers first.
  overlay.setVolatileText(kFixturePath, u"Name", u"From the overlay");
  RegistryKey active = kNoKey;
  ASSERT_TRUE(registry.openKey(u"Drivers\\Active", active));
  char16_t name[8] = {};
  std::uint32_t capacity = 8;
  ASSERT_TRUE(registry.enumSubkey(active, 0, name, capacity));
  EXPECT_EQ(std::u16string(name), u"01");
  RegistryKey fixture = kNoKey;
  ASSERT_TRUE(registry.openKey(kFixturePath, fixture));
  EXPECT_EQ(readText(registry, fixture, u"Name"), u"From the overlay");
  // Writes to an overlay key stay in memory.
  EXPECT_TRUE(registry.setNumber(fixture, u"IsEnabled", 0));
  // The 0 lands in the overlay, while the system keeps the 1 written by SetUp.
  EXPECT_EQ(overlay.readNumber(kFixturePath, u"IsEnabled"), 0u);
  DWORD value = 7;
  DWORD size = sizeof value;
  ::RegGetValueW(HKEY_LOCAL_MACHINE, kFixtureKey.c_str(), L"IsEnabled", RRF_RT_REG_DWORD, nullptr,
                 &value, &size);
  EXPECT_EQ(value, 1u);
  registry.closeKey(active);
  registry.closeKey(fixture);
}

}  // namespace
}  // namespace veltrana::platform

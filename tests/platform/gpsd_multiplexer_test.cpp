// Which gpsd is asked, and what the host view makes of its answer.
#include "platform/gpsd_multiplexer.h"

#include <gtest/gtest.h>

namespace veltrana::platform {
namespace {

constexpr std::u16string_view kDriverKey = u"System\\CurrentControlSet\\GPS Intermediate Driver";
constexpr std::u16string_view kMultiplexerKey =
    u"System\\CurrentControlSet\\GPS Intermediate Driver\\Multiplexer";

// Puts the REGEDIT4 header before the text and hands the result over as bytes. An empty text
// therefore still gives a file, with a header and no keys.
void load(FileRegistry& registry, std::string_view text) {
  std::string file = "REGEDIT4\n\n" + std::string(text);
  registry.loadText(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()),
                    "test.reg");
}

TEST(GpsdChoice, TheOptionThenTheRegistryThenLocalhost) {
  // option and registryText are the two places a setting can come from. askLocalhost tells whether
  // the local gpsd may be tried when neither of them says anything.
  struct Case {
    const char* name;
    std::optional<std::string> option;
    std::string registryText;
    bool askLocalhost;
    std::optional<GpsdEndpoint> expected;
    std::size_t warnings;
  };
  // Ends at the equals sign, so each case appends its quoted value: adding "off" in quotes makes
  // the line "Gpsd"="off".
  const std::string gpsdValue = "[HKEY_LOCAL_MACHINE\\Software\\Veltrana]\n\"Gpsd\"=";
  const Case cases[] = {
      {"nothing said", std::nullopt, "", true, GpsdEndpoint{}, 0},
      {"nothing said, host left alone", std::nullopt, "", false, std::nullopt, 0},
      {"option", "gps.lan:3000", "", false, GpsdEndpoint{"gps.lan", 3000}, 0},
      {"option over registry", "gps.lan", gpsdValue + "\"other\"\n", true,
       GpsdEndpoint{"gps.lan", 2947}, 0},
      {"option off", "off", gpsdValue + "\"other\"\n", true, std::nullopt, 0},
      {"registry", std::nullopt, gpsdValue + "\"[::1]:2950\"\n", true, GpsdEndpoint{"::1", 2950},
       0},
      {"registry off", std::nullopt, gpsdValue + "\"off\"\n", true, std::nullopt, 0},
      {"malformed option", "host:99999", "", true, std::nullopt, 1},
      {"malformed registry value", std::nullopt, gpsdValue + "\"host:\"\n", true, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new registry for each case, so that no value carries over into the next one.
    FileRegistry registry;
    load(registry, c.registryText);
    std::vector<std::string> warnings;
    // A malformed setting gives no endpoint and one warning; it does not fall through to
    // localhost. So host:99999, past the highest port 65535, ends with nothing chosen although
    // askLocalhost is true. A host without a port gets 2947.
    EXPECT_EQ(chooseGpsd(c.option, registry, c.askLocalhost, warnings), c.expected);
    EXPECT_EQ(warnings.size(), c.warnings);
  }
}

class GpsdMultiplexerTest : public ::testing::Test {
 protected:
  // Loads the file before building the multiplexer, because the constructor is given the registry
  // as the file left it. Keys that apply writes later must not be mistaken for the user's.
  GpsdMultiplexer make(std::string_view fileText,
                       std::optional<GpsdEndpoint> endpoint = GpsdEndpoint{"127.0.0.1", 2950}) {
    load(registry, fileText);
    return GpsdMultiplexer(std::move(endpoint), registry);
  }

  FileRegistry registry;
  DeviceTable devices;
};

TEST_F(GpsdMultiplexerTest, WhileGpsdAnswersItIsTheEnabledMultiplexer) {
  auto gpsd = make("");
  gpsd.apply(true, registry, devices);
  EXPECT_EQ(devices.resolve(u"GPD0:"), "gpsd://127.0.0.1:2950");
  EXPECT_EQ(registry.readNumber(kDriverKey, u"IsEnabled"), 1u);
  EXPECT_EQ(registry.readText(kMultiplexerKey, u"DriverInterface"), u"GPD0:");
  // Disabled by a failed search, enabled again while gpsd still answers.
  registry.setVolatileNumber(kDriverKey, u"IsEnabled", 0);
  // apply has to write the value again even though the answer is the same as last time; acting
  // only on a change would leave the driver disabled.
  gpsd.apply(true, registry, devices);
  EXPECT_EQ(registry.readNumber(kDriverKey, u"IsEnabled"), 1u);
  // Losing gpsd disables the driver by setting the value to 0; the key is not removed.
  gpsd.apply(false, registry, devices);
  EXPECT_EQ(registry.readNumber(kDriverKey, u"IsEnabled"), 0u);
}

TEST_F(GpsdMultiplexerTest, KeysTheFileSetsAreTheUsers) {
  auto gpsd = make(
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\GPS Intermediate Driver]\n"
      "\"IsEnabled\"=dword:00000000\n");
  // Neither answer may change the file's 0, nor add a DriverInterface beside it: one value set in
  // the file is enough to keep apply off these keys.
  for (bool answers : {true, false}) {
    gpsd.apply(answers, registry, devices);
    EXPECT_EQ(registry.readNumber(kDriverKey, u"IsEnabled"), 0u);
    EXPECT_FALSE(registry.readText(kMultiplexerKey, u"DriverInterface"));
  }
  // The name still reaches gpsd, should the file enable the driver with it.
  EXPECT_EQ(devices.resolve(u"GPD0:"), "gpsd://127.0.0.1:2950");
}

TEST_F(GpsdMultiplexerTest, ANameTheUserGaveADeviceIsNotTaken) {
  auto gpsd = make("");
  // The name is taken after make but before apply, so free names have to be looked for when apply
  // runs. GPD0: is in use, so the next number, GPD1:, is chosen.
  devices.add(u"GPD0:", "/dev/ttyUSB0");
  gpsd.apply(true, registry, devices);
  EXPECT_EQ(devices.resolve(u"GPD0:"), "/dev/ttyUSB0");
  EXPECT_EQ(devices.resolve(u"GPD1:"), "gpsd://127.0.0.1:2950");
  EXPECT_EQ(registry.readText(kMultiplexerKey, u"DriverInterface"), u"GPD1:");
  // Without remembering its name, a second apply would find GPD1: in use, by itself, and move on
  // to GPD2: at each connect.
  gpsd.apply(true, registry, devices);  // the next connect keeps the same name
  EXPECT_FALSE(devices.resolve(u"GPD2:"));
}

TEST_F(GpsdMultiplexerTest, GpsdOffChangesNothing) {
  auto gpsd = make("", std::nullopt);
  // No endpoint was given, so even a positive answer must create neither the registry key nor a
  // device name.
  gpsd.apply(true, registry, devices);
  EXPECT_FALSE(registry.keyExists(kDriverKey));
  EXPECT_TRUE(devices.devices().empty());
}

}  // namespace
}  // namespace veltrana::platform

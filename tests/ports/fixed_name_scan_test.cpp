// The last-resort scan over nine fixed names at eight rates.
#include "ports/fixed_name_scan.h"

#include "ports_fixture.h"

namespace veltrana::testing {
namespace {

using platform::nmeaText;

// Builds the log text of a successful open, for example "open COM4: share=0 attr=4". A failed open
// has " fail" after it. Copying char16_t units into chars works here because the port names are
// plain ASCII.
std::string openOf(std::u16string_view name) {
  return "open " + std::string(name.begin(), name.end()) + " share=0 attr=4";
}

// The rate loop is the inner one, so a name is tried at all eight rates before the next name: 9
// names at 8 rates give 72 opens.
Calls allTriesInOrder() {
  Calls opens;
  for (auto name : fixedPortNames) {
    for (std::size_t rate = 0; rate < fixedBaudRates.size(); ++rate) opens.push_back(openOf(name));
  }
  return opens;
}

class FixedNameScanTest : public PortsTest {};

TEST_F(FixedNameScanTest, NoReceiverTriesAll72AndKeepsTheLastEntry) {
  serial.addDevice(u"COM3:", FakeDevice::noisy());
  serial.addDevice(u"COM1:", FakeDevice{});
  append(entryNamed(u"COM12:"));
  append(entryNamed(u"COM13:"));

  EXPECT_FALSE(scanFixedNames(*context));

  auto opens = serial.calls({"open"});
  for (auto& open : opens) {
    // " fail" is five characters. Cutting it off lets absent and present devices be compared with
    // the same expected list.
    if (open.ends_with(" fail")) open.resize(open.size() - 5);
  }
  EXPECT_EQ(opens, allTriesInOrder());
  Calls rates;
  for (auto rate : fixedBaudRates) rates.push_back("set COM3: " + std::to_string(rate) + " 8 0 0");
  EXPECT_EQ(serial.calls({"set COM3:"}), rates);
  // The two entries appended beforehand are gone, and what remains is the last try: COM1: at
  // 14400, the final rate.
  EXPECT_EQ(listedNames(), (std::vector<std::u16string>{u"COM1:"}));
  EXPECT_EQ(context->portList->baud, 14400);
  EXPECT_EQ(serial.badHandleUses(), 0u);
}

TEST_F(FixedNameScanTest, AbsentNamesFailAtTheOpenAndTheFirstPresentReceiverWins) {
  serial.addDevice(u"COM4:", FakeDevice::receiver(38400));

  EXPECT_TRUE(scanFixedNames(*context));

  auto opens = serial.calls({"open"});
  // Two absent names at eight rates give 16 failed opens; the 17th is COM4: at 38400, the first
  // rate.
  ASSERT_EQ(opens.size(), 17u);
  EXPECT_EQ(std::count_if(opens.begin(), opens.end(),
                          [](const std::string& o) { return o.ends_with(" fail"); }),
            16);
  EXPECT_EQ(opens.back(), "open COM4: share=0 attr=4");
  EXPECT_EQ(context->portName(), u"COM4:");
  EXPECT_EQ(context->baudRate.load(), 38400);
  EXPECT_EQ(context->activePort.load(), context->portList.get());
  EXPECT_TRUE(context->readerRunning());
}

// Exclusive opens: each rate can open the device only because the previous
// try's entry closed its port when it was released.
TEST_F(FixedNameScanTest, ReceiverBehindNoiseAtEarlierRatesIsFoundWithExclusiveOpens) {
  serial.addDevice(u"COM4:", FakeDevice::receiver(4800));
  serial.addDevice(u"COM2:", FakeDevice::noisy());

  EXPECT_TRUE(scanFixedNames(*context));

  EXPECT_TRUE(serial.calls({"open COM4: share=0 attr=4 fail"}).empty());
  // 4800 is the third rate, so the receiver is opened three times, and the noisy tries must leave
  // no handle behind.
  EXPECT_EQ(serial.calls({"open COM4:"}).size(), 3u);
  EXPECT_EQ(context->portName(), u"COM4:");
  EXPECT_EQ(context->baudRate.load(), 4800);
  EXPECT_EQ(serial.openHandles(), 1u);
}

TEST_F(FixedNameScanTest, ComOneIsReachedLast) {
  serial.addDevice(u"COM1:", FakeDevice::receiver(9600));
  serial.addDevice(u"COM9:", FakeDevice::noisy());

  EXPECT_TRUE(scanFixedNames(*context));

  auto opens = serial.calls({"open"});
  // Eight names at eight rates fill opens[0] to opens[63]. COM1: starts at opens[64] and answers
  // at its second rate, 9600, which makes 66.
  ASSERT_EQ(opens.size(), 66u);
  EXPECT_EQ(opens[64], openOf(u"COM1:"));
  EXPECT_EQ(context->portName(), u"COM1:");
  EXPECT_EQ(context->baudRate.load(), 9600);
}

TEST_F(FixedNameScanTest, ReadsOfAHundredBytesOrFewerNeverPass) {
  auto text = nmeaText();
  FakeDevice bursts;
  // Valid NMEA text, but in bursts of exactly 100 bytes: the scan wants more than that from one
  // read, so the content alone does not pass.
  bursts.otherRates = Feed{{Bytes(text.begin(), text.begin() + 100)}, true};
  serial.addDevice(u"COM2:", bursts);

  EXPECT_FALSE(scanFixedNames(*context));
  EXPECT_EQ(serial.calls({"read COM2: 999 -> 100"}).size(), 8u);
}

}  // namespace
}  // namespace veltrana::testing

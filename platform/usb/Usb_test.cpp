/*
 * Checks three USB helpers against hand-built inputs: how a device's ids appear in a list line,
 * which bulk endpoints an interface offers, and how two device lists taken at different times
 * become a list of arrivals and departures. Each test drives its helper with a table of cases and
 * compares the whole result.
 */
#include "platform/usb/Usb.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Ids print in uppercase hexadecimal with at least two digits and no further padding, so 0x0005
// becomes 0x05 and 0x0123 stays 0x123.
TEST(UsbListLine, HexAtLeastTwoDigits) {
  struct Case {
    std::uint16_t vid, pid;
    const char* line;
  } cases[] = {
      {0x9812, 0x4001, "VID = 0x9812 PID = 0x4001"},
      {0x0005, 0x000A, "VID = 0x05 PID = 0x0A"},
      {0x0123, 0xFFFF, "VID = 0x123 PID = 0xFFFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(UsbListLine({1, 2, c.vid, c.pid, 1}), c.line);
}

TEST(BulkEndpoints, SkipsInterruptAndOtherSettings) {
  UsbConfiguration config;
  // Interface 0 lists an interrupt IN before its bulk pair; its second alternate setting and
  // interface 1 have bulk endpoints of their own that must not be taken.
  config.Interfaces = {
      {0, 0, {{0x83, 0x03}, {0x01, 0x02}, {0x82, 0x02}, {0x84, 0x02}}},
      {0, 1, {{0x85, 0x02}, {0x05, 0x02}}},
      {1, 0, {{0x86, 0x02}, {0x06, 0x02}}},
  };
  // Only the first alternate setting counts, and the interrupt endpoint 0x83 is passed over
  // although it is IN; direction comes from bit 0x80, so 0x01 is the sole OUT.
  EXPECT_EQ(BulkEndpoints(config, 0, true), (std::vector<std::uint8_t>{0x82, 0x84}));
  EXPECT_EQ(BulkEndpoints(config, 0, false), (std::vector<std::uint8_t>{0x01}));
  EXPECT_EQ(BulkEndpoints(config, 1, true), (std::vector<std::uint8_t>{0x86}));
  EXPECT_TRUE(BulkEndpoints(config, 2, true).empty());
  // An interface with only an interrupt endpoint offers no bulk one.
  config.Interfaces = {{0, 0, {{0x81, 0x03}, {0x02, 0x03}}}};
  EXPECT_TRUE(BulkEndpoints(config, 0, true).empty());
  EXPECT_TRUE(BulkEndpoints(config, 0, false).empty());
}

// A device is identified by its whole description, so a different device at the same bus and
// address reads as a departure plus an arrival; departures come before arrivals.
TEST(UsbListChanges, ArrivalsAndDepartures) {
  const UsbDeviceInfo hub{1, 1, 0x1d6b, 0x0002, 1}, adapter{1, 4, 0x9812, 0x4001, 1},
      other{2, 3, 0x0403, 0x6001, 1}, replaced{1, 4, 0x0403, 0x6001, 1};
  struct Case {
    const char* name;
    std::vector<UsbDeviceInfo> before, after;
    std::vector<UsbChange> changes;
  } cases[] = {
      {"nothing", {hub, adapter}, {hub, adapter}, {}},
      {"plugged", {hub}, {hub, adapter}, {{adapter, true}}},
      {"pulled", {hub, adapter, other}, {hub, other}, {{adapter, false}}},
      {"both", {hub, adapter}, {hub, other}, {{adapter, false}, {other, true}}},
      {"same place, other device", {hub, adapter}, {hub, replaced},
       {{adapter, false}, {replaced, true}}},
      {"from none", {}, {hub, adapter}, {{hub, true}, {adapter, true}}},
  };
  for (const Case& c : cases) {
    const std::vector<UsbChange> got = UsbListChanges(c.before, c.after);
    ASSERT_EQ(got.size(), c.changes.size()) << c.name;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].Device, c.changes[k].Device) << c.name << " " << k;
      EXPECT_EQ(got[k].Arrived, c.changes[k].Arrived) << c.name << " " << k;
    }
  }
}

}  // namespace
}  // namespace tarvo

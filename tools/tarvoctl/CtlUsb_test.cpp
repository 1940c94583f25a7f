/*
 * Checks that USB options parse, reach the server's USB transport unchanged, and fail with exact
 * messages. The first test feeds the array from TransportProps into a real TUSBTransport built
 * over fake workers and a fake USB stack, then compares its getters with the expected settings.
 * The second test compares each refusal message word for word. The third test searches the help
 * text for the USB option names.
 */
#include "tools/tarvoctl/CtlUsb.h"

#include <gtest/gtest.h>

#include "platform/usb/testing/FakeUsb.h"
#include "server/core/testing/FakeWorkers.h"
#include "server/transports/USBTransport.h"
#include "tools/tarvoctl/CtlArrays.h"
#include "tools/tarvoctl/CtlOptions.h"

namespace tarvo::ctl {
namespace {

using Args = std::vector<std::string>;

TEST(CtlUsb, OptionsReachTheServersLinkAsGiven) {
  struct Case {
    Args args;
    UsbLinkOptions want;
  } cases[] = {
      {{"--usb", "9812:4001", "--status"}, {0x9812, 0x4001, 1, 0, 500, 500}},
      {{"--usb=0403:6001", "--usb-config", "2", "--usb-iface", "1", "--read-timeout", "600000",
        "--write-timeout", "1", "--status"},
       {0x0403, 0x6001, 2, 1, 600000, 1}},
      {{"--usb", "aBcD:1", "--status"}, {0xABCD, 0x0001, 1, 0, 500, 500}},
  };
  for (const Case& c : cases) {
    const CtlOptions o = ParseCtlOptions(c.args);
    ASSERT_EQ(o.link, LinkKind::USB);
    const Variant props = TransportProps(o);
    // The kind must be a one-byte value, as the transport expects.
    EXPECT_EQ(props.Array().At(0).vt(), VT_UI1);
    // The server's own link reads the array back into the same settings.
    testing::FakeLinkScript script;
    // The fake maker and script stand in for the server's workers, so only SetProps' reading of
    // the array is under test.
    testing::FakeMaker maker(script);
    TServerFactory factory(maker);
    tarvo::testing::FakeUsb usb;
    TUSBTransport link(factory, usb);
    link.SetProps(props);
    EXPECT_EQ(link.Vid(), c.want.vid);
    EXPECT_EQ(link.Pid(), c.want.pid);
    EXPECT_EQ(link.Config(), c.want.config);
    EXPECT_EQ(link.Iface(), c.want.iface);
    EXPECT_EQ(link.ReadTimeout(), c.want.readTimeoutMs);
    EXPECT_EQ(link.WriteTimeout(), c.want.writeTimeoutMs);
  }
  EXPECT_EQ(LinkName(ParseCtlOptions(Args{"--usb", "9812:4001", "--status"})), "USB 9812:4001");
}

TEST(CtlUsb, RefusesWithTheMessage) {
  struct Case {
    Args args;
    std::string message;
  } cases[] = {
      {{"--usb", "98124001", "--status"},
       "--usb wants VID:PID in hexadecimal, such as 9812:4001, not '98124001'"},
      {{"--usb", "98120:4001", "--status"},
       "--usb wants VID:PID in hexadecimal, such as 9812:4001; the vendor '98120' is not 1 to 4 "
       "hex digits"},
      {{"--usb", "9812:", "--status"},
       "--usb wants VID:PID in hexadecimal, such as 9812:4001; the product '' is not 1 to 4 hex "
       "digits"},
      {{"--usb", "9812:40g1", "--status"},
       "--usb wants VID:PID in hexadecimal, such as 9812:4001; the product '40g1' is not 1 to 4 "
       "hex digits"},
      {{"--usb", "9812:4001", "--baud", "9600", "--status"}, "--baud does not go with --usb"},
      {{"--rs232", "/dev/ttyS0", "--usb-iface", "1", "--status"},
       "--usb-iface does not go with --rs232"},
      {{"--usb", "9812:4001", "--read-timeout", "0", "--status"},
       "--read-timeout wants an integer in 1..600000, not '0'"},
      {{"--usb", "9812:4001", "--usb-config", "0", "--status"},
       "--usb-config wants an integer in 1..255, not '0'"},
      {{"--usb", "9812:4001", "--rs485", "/dev/ttyS0", "--status"},
       "--rs485: only one link at a time (--usb was given)"},
  };
  for (const Case& c : cases) {
    try {
      ParseCtlOptions(c.args);
      // Reached only when parsing wrongly succeeds; the expected message names the case.
      ADD_FAILURE() << c.message;
    } catch (const CtlUsageError& e) {
      // The whole message must match, not just the exception type.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(CtlUsb, HelpDescribesTheUsbOptions) {
  const std::string help = CtlUsageText();
  for (const char* option : {"--usb VID:PID", "--usb-config", "--usb-iface", "--read-timeout",
                             "--write-timeout", "--list-usb"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace tarvo::ctl

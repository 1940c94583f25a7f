// tarvoctl's trivial-FTP options and the link array they make.

#include <gtest/gtest.h>

#include "tools/tarvoctl/CtlArrays.h"
#include "tools/tarvoctl/CtlOptions.h"

namespace tarvo::ctl {
namespace {

// Each option given must land at its own index of the nine entries; with no --proxy, index 4 is
// false and the time-out keeps its default of 4000.
TEST(CtlTftp, OptionsMakeTheLinkArray) {
  const CtlOptions o =
      ParseCtlOptions({"--tftp", "meter.local:6969", "--proxy", "10.0.0.1:1080", "--proxy-user",
                       "u", "--proxy-password", "pw", "--read-timeout", "500", "--status"});
  const Variant props = TransportProps(o);
  const SafeArray& a = props.Array();
  ASSERT_EQ(a.Count(), 9);
  EXPECT_EQ(a.At(0).ToInt32(), ttTFTP);
  EXPECT_EQ(a.At(1).ToString(), "meter.local");
  EXPECT_EQ(a.At(2).ToInt64(), 6969);
  EXPECT_EQ(a.At(3).ToInt32(), 500);
  EXPECT_TRUE(a.At(4).ToBool());
  EXPECT_EQ(a.At(5).ToString(), "10.0.0.1");
  EXPECT_EQ(a.At(6).ToInt32(), 1080);
  EXPECT_EQ(a.At(7).ToString(), "u");
  EXPECT_EQ(a.At(8).ToString(), "pw");
  const CtlOptions plain = ParseCtlOptions({"--tftp", "127.0.0.1:69", "--status"});
  EXPECT_FALSE(TransportProps(plain).Array().At(4).ToBool());
  EXPECT_EQ(TransportProps(plain).Array().At(3).ToInt32(), 4000);
}

// Each command line has exactly one fault: no colon, port 0 or 65536, empty host, a proxy with no
// port, a user without --proxy, a 256-byte user, or a time-out of 0.
TEST(CtlTftp, BadFormsAreRefusedByName) {
  const std::vector<std::vector<std::string>> bad = {
      {"--tftp", "meter", "--status"},
      {"--tftp", "meter:0", "--status"},
      {"--tftp", "meter:65536", "--status"},
      {"--tftp", ":69", "--status"},
      {"--tftp", "meter:69", "--proxy", "p", "--status"},
      {"--tftp", "meter:69", "--proxy-user", "u", "--status"},
      {"--tftp", "meter:69", "--proxy", "p:1", "--proxy-user", std::string(256, 'u'), "--status"},
      {"--tftp", "meter:69", "--read-timeout", "0", "--status"},
  };
  // args[1] is streamed so a failure shows which case passed.
  for (const auto& args : bad) EXPECT_THROW(ParseCtlOptions(args), CtlUsageError) << args[1];
}

}  // namespace
}  // namespace tarvo::ctl

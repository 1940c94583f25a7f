// tarvoctl's TCP options and the link array they make.

#include <gtest/gtest.h>

#include "tools/tarvoctl/CtlArrays.h"
#include "tools/tarvoctl/CtlOptions.h"

namespace tarvo::ctl {
namespace {

// Each case's own options, plus --status, parsed whole: the link is named host:port even with the
// default port ("meter.local:502"), and its array holds six items in this order: kind, host, port,
// connection, answer and quiet-time limits.
TEST(CtlTcp, OptionsMakeTheLinkArray) {
  struct Case {
    std::vector<std::string> args;
    std::int32_t kind;
    std::string host;
    std::int32_t port, connect, answer, quiet;
  };
  const Case cases[] = {
      {{"--tcp", "meter.local"}, ttTCP, "meter.local", 502, 3000, 1000, 50},
      {{"--tcp", "10.0.0.7:1502", "--connect-timeout", "700", "--answer-delay", "300"},
       ttTCP,
       "10.0.0.7",
       1502,
       700,
       300,
       50},
      {{"--tcp-raw", "gw:4001", "--byte-timeout", "0"}, ttTCPRaw, "gw", 4001, 3000, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = c.args;
    args.push_back("--status");
    const CtlOptions o = ParseCtlOptions(args);
    EXPECT_EQ(LinkName(o), c.host + ":" + std::to_string(c.port));
    const Variant props = TransportProps(o);
    const SafeArray& a = props.Array();
    ASSERT_EQ(a.Count(), 6);
    EXPECT_EQ(a.At(0).ToInt32(), c.kind);
    EXPECT_EQ(a.At(1).ToString(), c.host);
    EXPECT_EQ(a.At(2).ToInt32(), c.port);
    EXPECT_EQ(a.At(3).ToInt32(), c.connect);
    EXPECT_EQ(a.At(4).ToInt32(), c.answer);
    EXPECT_EQ(a.At(5).ToInt32(), c.quiet);
  }
}

// Each case must raise CtlUsageError, and its message must contain the text in named. The cases
// are a bad link form, a setting of another link, a time limit below its range, and two links at
// once.
TEST(CtlTcp, BadFormsAndOtherLinksSettingsAreRefusedByName) {
  struct Case {
    std::vector<std::string> args;
    std::string named;  // what the message names
  };
  const Case cases[] = {
      {{"--tcp-raw", "gw"}, "--tcp-raw wants HOST:PORT"},
      {{"--tcp", "meter:0"}, "--tcp wants HOST or HOST:PORT"},
      {{"--tcp", "meter:70000"}, "--tcp wants"},
      {{"--tcp", ":502"}, "--tcp wants"},
      {{"--tcp", "meter", "--baud", "9600"}, "--baud does not go with --tcp"},
      {{"--tcp-raw", "gw:1", "--flow", "none"}, "--flow does not go with --tcp-raw"},
      {{"--tcp", "meter", "--proxy", "p:1"}, "--proxy does not go with --tcp"},
      {{"--tcp", "meter", "--read-timeout", "5"}, "--read-timeout does not go with --tcp"},
      {{"--tcp", "meter", "--connect-timeout", "0"}, "--connect-timeout"},
      {{"--rs232", "COM1", "--connect-timeout", "100"},
       "--connect-timeout does not go with --rs232"},
      {{"--tcp", "a", "--tcp-raw", "b:1"}, "only one link"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--status");
    try {
      ParseCtlOptions(args);
      // Reached only if the parse returned, that is, if the arguments were taken.
      ADD_FAILURE() << c.args[1] << " was taken";
    } catch (const CtlUsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tarvo::ctl

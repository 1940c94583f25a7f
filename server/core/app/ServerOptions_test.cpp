/*
 * Table-driven tests of ParseServerOptions and ServedBus. Each case gives an argument list and
 * either a fragment of the expected error message or the expected result. The tests also check
 * that the usage text names the options they cover.
 */
#include "server/core/app/ServerOptions.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvo {
namespace {

TEST(ServerOptions, TheGroupGoesOnlyWithASystemRegistrationAndMustBeAGroupName) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // a part of the message, or null when the line is good
    // Compared only on good lines, where it must equal the parsed group, default included.
    const char* group;
  } cases[] = {
      {{"REGSERVER", "--system"}, nullptr, "dialout"},
      {{"/RegServer", "--system", "--group", "tarvo"}, nullptr, "tarvo"},
      {{"--group", "tarvo", "REGSERVER", "--system"}, nullptr, "tarvo"},
      {{"REGSERVER", "--group", "tarvo"}, "only goes with REGSERVER --system", nullptr},
      {{"--system", "--group", "tarvo"}, "only goes with REGSERVER --system", nullptr},
      {{"UNREGSERVER", "--system", "--group", "tarvo"},
       "only goes with REGSERVER --system",
       nullptr},
      {{"REGSERVER", "--system", "--group", "no such"}, "not a valid group name", nullptr},
      {{"REGSERVER", "--system", "--group", "x\"/>"}, "not a valid group name", nullptr},
      {{"REGSERVER", "--system", "--group"}, "--group needs a group name", nullptr},
      {{"REGSERVER", "UNREGSERVER"}, "exclude each other", nullptr},
      {{"--frobnicate"}, "unknown argument", nullptr},
  };
  for (const Case& c : cases) {
    std::string line;
    // The joined arguments go into SCOPED_TRACE, so a failure names the case that caused it.
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    if (c.error) {
      try {
        ParseServerOptions(c.args);
        // Reached only when parsing did not throw, which fails a case that expects an error.
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        // Only a part of the message is matched, so its wording around the fragment may change.
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    } else {
      EXPECT_EQ(ParseServerOptions(c.args).group, c.group);
    }
  }
  EXPECT_TRUE(ParseServerOptions({"-h"}).help);
  EXPECT_NE(std::string(ServerUsageText()).find("--group NAME"), std::string::npos);
}

// --show may go with a bus choice but not with REGSERVER, UNREGSERVER, AUTOMATION or --no-gui.
TEST(ServerOptions, ShowGoesWithABusOnlyAndVersionStandsAlone) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // a part of the message, or null when the line is good
  } cases[] = {
      {{"--show"}, nullptr},
      {{"--show", "--bus", "unix:path=/run/b"}, nullptr},
      {{"--system", "--show"}, nullptr},
      {{"--show", "REGSERVER"}, "--show goes alone"},
      {{"UNREGSERVER", "--show"}, "--show goes alone"},
      {{"--show", "AUTOMATION"}, "--show goes alone"},
      {{"--show", "--no-gui"}, "--show and --no-gui exclude each other"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    if (c.error) {
      try {
        ParseServerOptions(c.args);
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    } else {
      EXPECT_TRUE(ParseServerOptions(c.args).show);
    }
  }
  // --show asks on the bus the server itself would serve.
  const automation::BusSpec bus =
      ServedBus(ParseServerOptions({"--show", "--bus", "unix:path=/run/b"}), "unix:path=/run/a");
  // The --bus address wins over the starter address, so --show asks on the bus the server itself
  // would serve.
  EXPECT_EQ(bus.address, "unix:path=/run/b");
  EXPECT_TRUE(ParseServerOptions({"--version"}).version);
  // An empty argument list leaves every flag at its default.
  EXPECT_FALSE(ParseServerOptions({}).show);
  const std::string usage = ServerUsageText();
  EXPECT_NE(usage.find("--show"), std::string::npos);
  EXPECT_NE(usage.find("--version"), std::string::npos);
}

// Covers ServedBus's order: the --bus address first, then the starter address in AUTOMATION mode,
// then --system or the session bus.
TEST(ServerOptions, TheBusServedFollowsTheCommandLineThenTheStarter) {
  using automation::BusKind;
  struct Case {
    std::vector<std::string> args;
    const char* starter;
    BusKind kind;
    const char* address;
  } cases[] = {
      {{}, nullptr, BusKind::Session, ""},
      {{"--system"}, nullptr, BusKind::System, ""},
      {{"AUTOMATION"}, "unix:path=/run/a", BusKind::Address, "unix:path=/run/a"},
      {{"AUTOMATION", "--system"}, "", BusKind::System, ""},
      {{}, "unix:path=/run/a", BusKind::Session, ""},  // not started by the bus
      {{"AUTOMATION", "--bus", "unix:path=/b"},
       "unix:path=/run/a",
       BusKind::Address,
       "unix:path=/b"},
      {{"--bus", "system"}, nullptr, BusKind::Address, "system"},
  };
  for (const Case& c : cases) {
    // The starter "" with AUTOMATION --system falls through to the system bus. With no AUTOMATION,
    // a starter address is ignored.
    const automation::BusSpec bus = ServedBus(ParseServerOptions(c.args), c.starter);
    EXPECT_EQ(bus.kind, c.kind);
    EXPECT_EQ(bus.address, c.address);
  }
}

}  // namespace
}  // namespace tarvo

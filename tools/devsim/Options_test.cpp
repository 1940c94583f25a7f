/*
 * Tests ParseOptions and HelpText. It covers the defaults of an empty command line and each
 * option's effect on Options. It also covers address lists, command lines that must be refused
 * with OptionError, and whether the help text mentions every option and parts of the map format.
 */
#include "tools/devsim/Options.h"

#include <gtest/gtest.h>

namespace tarvo::devsim {
namespace {

TEST(Options, DefaultsAndEveryOption) {
  Options d = ParseOptions({});
  EXPECT_EQ(d.mode, mmRTU);
  EXPECT_EQ(d.addresses, AddressSet().set(1));
  EXPECT_TRUE(d.device.empty());
  EXPECT_EQ(d.exitAfterMs, 0);
  EXPECT_FALSE(d.linePace);

  // "0x0B" checks that hexadecimal is read, giving exception code 11.
  Options o = ParseOptions({"--mode",          "ascii",        "--addr",      "17",
                            "--link",          "/tmp/x",       "--map",       "m",
                            "--exit-after-ms", "500",          "--verbose",   "--silent",
                            "--bad-checksum",  "--wrong-addr", "--exception", "0x0B",
                            "--split-pause",   "30",           "--garbage",   "4",
                            "--delay",         "250"});
  EXPECT_EQ(o.mode, mmASCII);
  EXPECT_EQ(o.addresses, AddressSet().set(17));
  EXPECT_EQ(o.link, "/tmp/x");
  EXPECT_EQ(o.mapFile, "m");
  EXPECT_EQ(o.exitAfterMs, 500);
  EXPECT_TRUE(o.verbose);
  EXPECT_TRUE(o.faults.silent && o.faults.badChecksum && o.faults.wrongAddr);
  EXPECT_EQ(o.faults.exception, 11);
  EXPECT_EQ(o.faults.splitPauseMs, 30);
  EXPECT_EQ(o.faults.garbage, 4);
  EXPECT_EQ(o.faults.delayMs, 250);

  Options s = ParseOptions({"--device", "/dev/ttyS0", "--baud", "19200", "--line-pace"});
  EXPECT_EQ(s.device, "/dev/ttyS0");
  EXPECT_EQ(s.baud, 19200);
  EXPECT_TRUE(s.linePace);
}

TEST(Options, AddressListsNameSeveralInstruments) {
  // Each list is compared with a set built from the expected addresses. "0x10,3" shows that items
  // may be hex and in any order, and "5-5" a range of one address.
  const struct {
    const char* text;
    std::vector<int> addresses;
  } cases[] = {
      {"1-6,8-10", {1, 2, 3, 4, 5, 6, 8, 9, 10}},
      {"7", {7}},
      {"0x10,3", {3, 16}},
      {"5-5,247", {5, 247}},
  };
  for (const auto& c : cases) {
    AddressSet want;
    for (int a : c.addresses) want.set(a);
    EXPECT_EQ(ParseOptions({"--addr", c.text}).addresses, want) << c.text;
  }
}

TEST(Options, RefusesWhatCannotRun) {
  // The cases cover addresses outside 1..247, trailing text, a missing value, a backward range and
  // empty items. They also cover a negative delay, an unknown option, and --device together with
  // --link.
  const std::vector<std::vector<std::string>> bad = {
      {"--mode", "tcp"}, {"--addr", "0"},  {"--addr", "248"},
      {"--addr", "1x"},  {"--addr"},       {"--exception", "0"},
      {"--addr", "6-2"}, {"--addr", "1,,2"}, {"--addr", "1-"}, {"--addr", "1-248"},
      {"--delay", "-1"}, {"--frobnicate"}, {"--device", "/dev/ttyS0", "--link", "/tmp/x"},
  };
  // Only the first argument of a failing case is printed.
  for (const auto& args : bad) EXPECT_THROW(ParseOptions(args), OptionError) << args[0];
}

TEST(Options, HelpCoversEveryOptionAndTheMapFormat) {
  // Besides option names, some words come from the map-format help and the built-in map, so those
  // parts must stay appended to the help.
  std::string help = HelpText();
  for (const char* word :
       {"--link",      "--device",      "--baud",           "--exit-after-ms", "--mode",
        "--addr",      "--map",         "--silent",         "--bad-checksum",  "--wrong-addr",
        "--exception", "--split-pause", "--garbage",        "--delay",         "--verbose",
        "--help",      "--line-pace",   "archive N fields", "u32time",         "ramp",
        "hr 0..9 1+",  "1-6,8-10",      "--version"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace tarvo::devsim

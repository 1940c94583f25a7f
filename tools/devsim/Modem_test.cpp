/*
 * Checks the simulated Hayes modem and its command-line options. The first test drives one modem
 * through a table of command lines. Each step gives the line, the reply's first and final text,
 * whether the modem goes online, and whether echo is on afterwards. The steps share one modem, so
 * echo settings and each number's dial attempts carry over from step to step. The second test
 * parses a modem command line, then checks that each bad command line raises an OptionError whose
 * message contains the expected words.
 */
#include <gtest/gtest.h>

#include "tools/devsim/Modem.h"
#include "tools/devsim/Options.h"

namespace tarvo::devsim {
namespace {

TEST(HayesModem, CommandsAndDialsAttemptByAttempt) {
  ModemSetup setup;
  // The number 555 answers BUSY on its first dial, then rings and connects on its second; the
  // table expects later dials to repeat that last answer.
  setup.dials["555"] = ParseDialSteps("busy,ring+connect-rel");
  // A silent answer gives neither a first nor a final text and leaves the modem offline.
  setup.dials["666"] = ParseDialSteps("silence");
  setup.dialDelayMs = 7;
  HayesModem modem(setup);
  struct Step {
    const char* line;
    const char* first;
    const char* text;
    bool online;
    bool echoAfter;
  };
  // Lower-case "atm0" leaves echo on and "AT E0 V1" with spaces turns it off. The number 777 has
  // no dial steps and gets a plain CONNECT 9600. A line not starting with AT gets ERROR, and an
  // empty line gets nothing.
  const Step steps[] = {
      {"atm0", "", "\r\nOK\r\n", false, true},
      {"AT E0 V1", "", "\r\nOK\r\n", false, false},
      {"AT&K0", "", "\r\nOK\r\n", false, false},
      {"ATDT555", "", "\r\nBUSY\r\n", false, false},
      {"ATDT555", "\r\nRING\r\n", "\r\nCONNECT 9600/REL\r\n", true, false},
      {"atdp555", "\r\nRING\r\n", "\r\nCONNECT 9600/REL\r\n", true, false},  // the last repeats
      {"ATDT666", "", "", false, false},
      {"ATDT777", "", "\r\nCONNECT 9600\r\n", true, false},
      {"ATH0", "", "\r\nOK\r\n", false, false},
      {"hello", "", "\r\nERROR\r\n", false, false},
      {"", "", "", false, false},
  };
  for (const Step& s : steps) {
    const ModemReply r = modem.Command(s.line);
    EXPECT_EQ(r.first, s.first) << s.line;
    EXPECT_EQ(r.text, s.text) << s.line;
    EXPECT_EQ(r.online, s.online) << s.line;
    EXPECT_EQ(modem.Echo(), s.echoAfter) << s.line;
  }
  // The reply carries the dial delay of the setup, 7 ms.
  EXPECT_EQ(modem.Command("ATDT555").delayMs, 7);
  // Mute is set on the setup after the modem was built, and the test expects the next reply to
  // have empty text.
  setup.mute = true;
  EXPECT_EQ(modem.Command("AT").text, "");
}

TEST(HayesModem, Options) {
  const Options o = ParseOptions({"--modem", "--dial", "1=no-dialtone,carrier", "--dial-delay",
                                  "20", "--command-delay", "5", "--carrier-in-answer", "2"});
  EXPECT_TRUE(o.modem.enabled);
  ASSERT_EQ(o.modem.dials.at("1").size(), 2u);
  EXPECT_EQ(o.modem.dials.at("1")[0].answer, DialAnswer::NoDialTone);
  EXPECT_EQ(o.modem.dials.at("1")[1].answer, DialAnswer::Carrier);
  EXPECT_EQ(o.modem.dialDelayMs, 20);
  EXPECT_EQ(o.modem.commandDelayMs, 5);
  EXPECT_EQ(o.modem.carrierInAnswer, 2);
  struct Bad {
    std::vector<std::string> args;
    const char* message;
  };
  // Each message is matched as a substring of what(), so the error text may say more around it.
  const Bad bad[] = {
      {{"--dial", "1=busy"}, "the modem options want --modem"},
      {{"--modem", "--dial", "1=bzzy"}, "'bzzy' is no dial answer"},
      {{"--modem", "--dial", "=busy"}, "--dial wants NUMBER=ANSWERS"},
      {{"--modem", "--dial-delay", "-1"}, "--dial-delay wants a number"},
  };
  for (const Bad& b : bad) {
    try {
      ParseOptions(b.args);
      // Reached only when ParseOptions accepts a bad command line; the expected message names the
      // case.
      ADD_FAILURE() << b.message;
    } catch (const OptionError& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tarvo::devsim

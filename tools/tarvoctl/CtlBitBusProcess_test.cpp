// tarvoctl --bitbus as a user runs it: the real program against the real server on a private
// bus and tarvo-devsim --bitbus on a pseudo-terminal. Every request of the object gives its line
// and exit status; a periodic request runs until it has its count or is interrupted.

#include <gtest/gtest.h>

#include "platform/automation/testing/BusPeer.h"
#include "platform/automation/testing/PrivateBus.h"
#include "server/core/app/testing/Processes.h"
#include "server/core/app/testing/ServerFixture.h"
#include "server/core/testing/Eventually.h"
#include "server/transports/testing/Devsim.h"

namespace tarvo {
namespace {

using testing::Eventually;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class CtlBitBusProcess : public ::testing::Test {
 protected:
  void SetUp() override { testing::RegisterServerOn(bus, TARVOSRV_PATH); }
  void TearDown() override {
    pid_t pid = -1;
    try {
      pid = automation::testing::BusPeer(bus.Address()).OwnerPid(automation::kServiceName);
    } catch (const automation::RemoteError&) {
    }
    if (pid > 0 && !Eventually([&] { return testing::ProcessGone(pid); },
                               std::chrono::milliseconds(5000)))
      kill(pid, SIGKILL);
  }
  // The command line of tarvoctl on this bus, standard error after standard output.
  std::vector<std::string> Command(const std::vector<std::string>& args) {
    std::string line = "exec " + Quote(TARVOCTL_PATH) + " --bus " + Quote(bus.Address());
    for (const std::string& a : args) line += " " + Quote(a);
    return {"-c", line + " 2>&1"};
  }
  int Run(const std::vector<std::string>& args, std::string& out) {
    return testing::RunToEnd("/bin/sh", Command(args), &out);
  }

  testing::TempAppData env;
  automation::testing::PrivateBus bus;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every request of the object, in text and JSON, with its exit status.
TEST_F(CtlBitBusProcess, EveryRequestPrintsItsAnswer) {
  testing::Devsim dev({"--bitbus", "--link", "rs485", "--addr", "3", "--run-ms", "200"});
  const struct {
    std::vector<std::string> args;
    std::string expected;
    int status;
  } cases[] = {
      {{"--read-int", "0x10FF"}, "OnReadInt qid=1 bbaddr=3 par=0x10FF value=42 result=0 bbcOK\n", 0},
      {{"--read-float", "0x50FF", "--json"}, "\"value\":2.5,\"result\":0", 0},
      {{"--read-str", "0x60FF", "--qid", "9"}, "OnReadStr qid=9 bbaddr=3 par=0x60FF value=\"Привет\"", 0},
      {{"--read-mem", "0x10", "--length", "3"}, "mem=0x0010 value=[0x10,0x11,0x12] result=0", 0},
      {{"--write-int", "0x62FF", "--value", "-17"}, "value=-17 result=0", 0},
      {{"--write-float", "0x63FF", "--value", "1.25"}, "value=1.25 result=0", 0},
      {{"--write-str", "0x61FF", "--value", "Ёж"}, "value=\"Ёж\" result=0", 0},
      {{"--write-mem", "0x200", "--bytes", "07 08"}, "value=[0x07,0x08] result=0", 0},
      {{"--exchange", "66 01"}, "OnExchange qid=1 value=[0x66,0x01] result=0", 0},
      {{"--read-archive", "0x204", "--bank", "1", "--type", "i16"},
       "OnExchange qid=1 value=[0x04,0x05,0x00] result=0", 0},
      {{"--run", "0x4500", "--before", "1000"}, "OnRun qid=1 bbaddr=3 run=0x4500 result=0 bbcOK", 0},
      {{"--init"}, "OnExchange qid=1 value=[", 0},
      {{"--set-date", "2024-12-30 23:59:58"}, "par=0x41FF value=45656 date=\"2024-12-30 00:00:00\"", 0},
      {{"--read-date"}, "date=\"2024-12-30 00:00:00\" result=0", 0},
      {{"--read-time"}, "date=\"23:59:58\" result=0", 0},
      {{"--read-int", "0x77FF"}, "result=1 bbcNO \"the instrument refused the request\"", 1},
      {{"--read-int", "0x10FF", "--addr", "9", "--before", "100"}, "result=2 bbcERL", 1},
      // Refused at the call: the frame would pass 255 bytes.
      {{"--write-str", "0x61FF", "--value", std::string(252, 'x')}, "255", 2},
      {{"--read-int", "0x10FF", "--betweens", "2"}, "small or big", 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--bitbus", dev.Path(), "--rs485", "--addr", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    std::string out;
    EXPECT_EQ(Run(args, out), c.status) << out;
    EXPECT_TRUE(Has(out, c.expected)) << out;
  }
}

// A periodic request gives its count of lines; interrupted, the run ends with 130 and the link
// is let go; a port that does not open, and --help.
TEST_F(CtlBitBusProcess, PeriodsSignalsAndFailures) {
  testing::Devsim dev({"--bitbus"});
  std::string out;
  EXPECT_EQ(Run({"--bitbus", dev.Path(), "--read-int", "0x10FF", "--period", "100", "--count",
                 "3", "--json"}, out), 0) << out;
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = out.find("\"event\":\"OnReadInt\"", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 3u) << out;

  {
    testing::Child ctl("/bin/sh", Command({"--bitbus", dev.Path(), "--read-int", "0x10FF",
                                           "--period", "100"}));
    std::string line;
    ASSERT_TRUE(ctl.ReadLine(line)) << "no answer";
    EXPECT_TRUE(Has(line, "value=42")) << line;
    EXPECT_TRUE(testing::DeviceInUse(dev.Path()));
    ctl.Kill(SIGINT);  // the shell became the program (exec)
    EXPECT_EQ(ctl.Wait(10000), 130);
  }
  EXPECT_TRUE(Eventually([&] { return !testing::DeviceInUse(dev.Path()); }));

  EXPECT_EQ(Run({"--bitbus", "/dev/tarvo-no-such-tty", "--read-int", "0x10FF"}, out), 3) << out;
  EXPECT_TRUE(Has(out, "could not open the link /dev/tarvo-no-such-tty")) << out;
  EXPECT_EQ(Run({"--bitbus", "COM1", "--help"}, out), 0);
  EXPECT_TRUE(Has(out, "Usage: tarvoctl --bitbus PORT")) << out;
  EXPECT_EQ(Run({"--bitbus", dev.Path(), "--read-int"}, out), 2);
  EXPECT_TRUE(Has(out, "--read-int needs a value")) << out;
}

}  // namespace
}  // namespace tarvo

// tarvoctl --tftp against the real server, started by a private bus, and tarvo-devsim --tftp:
// registers read over UDP, and a failed exchange as the client sees it.

#include <gtest/gtest.h>

#include "platform/automation/testing/BusPeer.h"
#include "platform/automation/testing/PrivateBus.h"
#include "server/core/app/testing/ServerFixture.h"
#include "server/core/testing/Eventually.h"
#include "server/transports/testing/TftpDevsim.h"

namespace tarvo {
namespace {

using testing::Child;

class TftpE2E : public ::testing::Test {
 protected:
  void SetUp() override { testing::RegisterServerOn(bus, TARVOSRV_PATH); }
  void TearDown() override {
    pid_t pid = -1;
    try {
      pid = automation::testing::BusPeer(bus.Address()).OwnerPid(automation::kServiceName);
    } catch (const automation::RemoteError&) {
    }
    if (pid > 0 && !testing::Eventually([&] { return testing::ProcessGone(pid); },
                                        std::chrono::milliseconds(5000)))
      kill(pid, SIGKILL);
  }
  // tarvoctl's output, standard error included, and its exit status.
  int Ctl(const std::vector<std::string>& args, std::string& out) {
    std::string cmd = std::string("exec '") + TARVOCTL_PATH + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    Child c("/bin/sh", {"-c", cmd + " 2>&1"});
    std::string line;
    while (c.ReadLine(line, 30000)) out += line + "\n";
    return c.Wait(30000);
  }

  testing::TempAppData env;
  automation::testing::PrivateBus bus;
};

TEST_F(TftpE2E, RegistersReadOverUdpAndAFailureAsTheClientSeesIt) {
  testing::TftpDevsim sim({});
  const std::string link = "127.0.0.1:" + std::to_string(sim.Port());
  std::string out;
  ASSERT_EQ(Ctl({"--tftp", link, "--read-holding", "0", "--count", "2", "--json"}, out), 0) << out;
  EXPECT_NE(out.find("\"result\":0"), std::string::npos) << out;
  EXPECT_NE(out.find("[1,2]"), std::string::npos) << out;

  testing::TftpDevsim wrong({"--tftp-wrong-block"});
  out.clear();
  Ctl({"--tftp", "127.0.0.1:" + std::to_string(wrong.Port()), "--read-timeout", "500",
       "--read-holding", "0", "--count", "2", "--json"},
      out);
  EXPECT_NE(out.find("\"result\":1"), std::string::npos) << out;  // no answer
}

}  // namespace
}  // namespace tarvo

// tarvoctl --tcp and --tcp-raw against the real server, started by a private bus, and
// tarvo-devsim on TCP: a read, two client processes sharing one connection, and a master in
// ASCII framing on a ModBus TCP link as the client sees it.

#include <gtest/gtest.h>

#include "platform/automation/testing/BusPeer.h"
#include "platform/automation/testing/PrivateBus.h"
#include "server/core/app/testing/ServerFixture.h"
#include "server/core/testing/Eventually.h"
#include "server/transports/testing/TcpDevsim.h"

namespace tarvo {
namespace {

using testing::Child;

class TcpE2E : public ::testing::Test {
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
  std::unique_ptr<Child> Start(const std::vector<std::string>& args) {
    std::string cmd = std::string("exec '") + TARVOCTL_PATH + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    return std::make_unique<Child>("/bin/sh", std::vector<std::string>{"-c", cmd + " 2>&1"});
  }
  // tarvoctl's output, standard error included, and its exit status.
  int Ctl(const std::vector<std::string>& args, std::string& out) {
    auto c = Start(args);
    std::string line;
    while (c->ReadLine(line, 30000)) out += line + "\n";
    return c->Wait(30000);
  }

  testing::TempAppData env;
  automation::testing::PrivateBus bus;
};

TEST_F(TcpE2E, TwoClientProcessesShareOneConnectionAndAsciiGetsResult15) {
  testing::TcpDevsim sim({});
  const std::string link = "127.0.0.1:" + std::to_string(sim.Port());
  // The first client polls; the second comes while it does and shares its link.
  auto first = Start({"--tcp", link, "--read-holding", "0", "--count", "2", "--period", "100",
                      "--count-replies", "10", "--json"});
  std::string line, firstOut;
  ASSERT_TRUE(first->ReadLine(line, 30000));
  firstOut += line + "\n";
  std::string out;
  ASSERT_EQ(Ctl({"--tcp", "localhost:" + std::to_string(sim.Port()), "--read-holding", "0",
                 "--count", "2", "--json"},
                out),
            0)
      << out;
  EXPECT_NE(out.find("\"result\":0"), std::string::npos) << out;
  EXPECT_NE(out.find("[1,2]"), std::string::npos) << out;
  while (first->ReadLine(line, 30000)) firstOut += line + "\n";
  EXPECT_EQ(first->Wait(30000), 0) << firstOut;
  EXPECT_EQ(sim.Connections(), 1) << firstOut;

  out.clear();
  Ctl({"--tcp", link, "--ascii", "--read-holding", "0", "--count", "2", "--json"}, out);
  EXPECT_NE(out.find("\"result\":15"), std::string::npos) << out;
}

}  // namespace
}  // namespace tarvo

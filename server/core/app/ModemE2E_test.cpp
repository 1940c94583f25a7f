// The modem link end to end: the real server on a private bus, tarvo-devsim --modem on a
// pseudo-terminal as the modem and the instrument behind it, clients through the bus and
// tarvoctl --modem. Dial times of 1 s and short modem delays keep it quick.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/automation/Client.h"
#include "platform/automation/testing/BusPeer.h"
#include "platform/automation/testing/PrivateBus.h"
#include "server/core/ClientArrays.h"
#include "server/core/Definitions.h"
#include "server/core/ReplyArray.h"
#include "server/core/app/testing/ServerFixture.h"
#include "server/core/testing/Eventually.h"
#include "server/transports/testing/Devsim.h"
#include "server/typelib/AnyProxies.h"

namespace tarvo {
namespace {

using automation::AutomationClient;
using automation::BusSpec;
using automation::RemoteError;
using testing::DeviceInUse;
using testing::Eventually;
using typelib::AnyMasterProxy;
using typelib::AnyTransportProxy;
using namespace std::chrono_literals;
using States = std::vector<std::int32_t>;

constexpr std::int32_t kOpened[] = {16, 5, 6, 15, 1};

// A modem on its own pseudo-terminal, whose command log is kept in a file.
struct Modem {
  explicit Modem(std::vector<std::string> args, const std::string& dir)
      : log(dir + "/modem-" + std::to_string(++count) + ".log"),
        dev(WithModem(std::move(args)), DEVSIM_PATH, log) {}
  static std::vector<std::string> WithModem(std::vector<std::string> args) {
    args.insert(args.begin(), {"--modem", "--dial-delay", "50"});
    return args;
  }
  // The command lines the modem got, in order.
  std::vector<std::string> Commands() {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("modem: ", 0) == 0) out.push_back(line.substr(7));
    return out;
  }
  std::size_t CountOf(const std::string& command) {
    std::size_t n = 0;
    for (const std::string& c : Commands()) n += c == command;
    return n;
  }
  static inline int count = 0;
  std::string log;
  testing::Devsim dev;
};

// One client link with the states it heard.
struct Link {
  Link(AutomationClient& client)
      : proxy(client, [this](int, int n, int id) {
          std::lock_guard l(lock);
          states.push_back(n);
          ids.push_back(id);
        }) {}
  States Heard() {
    std::lock_guard l(lock);
    return states;
  }
  std::int32_t LastID() {
    std::lock_guard l(lock);
    return ids.empty() ? -2 : ids.back();
  }
  bool Ended() {
    const States s = Heard();
    return !s.empty() && (s.back() == stClosed || s.back() == stOpen);
  }
  std::mutex lock;
  States states;
  std::vector<std::int32_t> ids;
  AnyTransportProxy proxy;
};

class ModemE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RegisterServerOn(bus, TARVOSRV_PATH);
    client = AutomationClient::Connect(BusSpec::Parse(bus.Address()));
  }
  void TearDown() override {
    client.reset();
    if (const pid_t pid = ServerPid(); pid > 0) {
      if (!Eventually([&] { return testing::ProcessGone(pid); }, 5000ms)) kill(pid, SIGKILL);
    }
  }
  pid_t ServerPid() {
    try {
      return automation::testing::BusPeer(bus.Address()).OwnerPid(automation::kServiceName);
    } catch (const RemoteError&) {
      return -1;
    }
  }
  static std::vector<std::string> ModemArgs(const std::string& pty, const std::string& number,
                                            std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"--modem", pty, "--number", number};
    // Dial times of 1 s and one attempt, unless the case says otherwise.
    for (const char* name : {"--dial-timeout", "--dial-pause", "--dial-attempts"})
      if (std::find(extra.begin(), extra.end(), name) == extra.end())
        a.insert(a.end(), {name, "1"});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  static Variant ModemLink(const std::string& pty, const std::string& number,
                           std::vector<std::string> extra = {}) {
    std::vector<std::string> a = ModemArgs(pty, number, std::move(extra));
    a.push_back("--status");
    return ctl::TransportProps(ctl::ParseCtlOptions(a));
  }
  // Opens a link and waits until it is open or closed again.
  std::unique_ptr<Link> Open(const Variant& props) {
    auto link = std::make_unique<Link>(*client);
    link->proxy.SetProps(props);
    link->proxy.SetConnected(true);
    EXPECT_TRUE(Eventually([&] { return link->Ended(); }, 20000ms));
    return link;
  }
  Variant ReadOnce(std::int32_t id, int qid = 7) {
    std::mutex lock;
    std::vector<Variant> replies;
    AnyMasterProxy m(*client, [&](const Variant& r) {
      std::lock_guard l(lock);
      replies.push_back(r);
    });
    m.SetProps(testing::ModbusMaster());
    m.SetTransportID(id);
    m.AddTask(testing::ReadHolding(qid, 0, 2));
    Eventually(
        [&] {
          std::lock_guard l(lock);
          return !replies.empty();
        },
        10000ms);
    std::lock_guard l(lock);
    return replies.empty() ? Variant() : replies.front();
  }
  static std::int32_t Result(const Variant& reply) {
    return reply.IsArray() ? reply.Array().At(riResult).ToInt32() : -1;
  }

  testing::TempAppData env;
  automation::testing::PrivateBus bus;
  std::shared_ptr<AutomationClient> client;
};

TEST_F(ModemE2E, DialsSharesAnswersAndHangsUpAfterTheLastClient) {
  // The modem echoes and says its "OK" late, so the echo of the init command comes alone and
  // is not taken for the answer.
  Modem modem({"--command-delay", "80"}, env.dir);
  auto first = Open(ModemLink(modem.dev.Path(), "555", {"--init", "atm0"}));
  EXPECT_EQ(first->Heard(), States(std::begin(kOpened), std::end(kOpened)));
  const std::int32_t id = first->LastID();
  ASSERT_GE(id, 0);
  EXPECT_EQ(modem.Commands(),
            (std::vector<std::string>{"atm0", "AT E0 V1", "AT&K0", "AT&D2", "ATDT555", "data mode"}));
  EXPECT_EQ(Result(ReadOnce(id)), mbcOK);

  // A second client of the same link hears it open at once, with the same ID.
  auto second = Open(ModemLink(modem.dev.Path(), "555"));
  EXPECT_EQ(second->Heard(), States{stOpen});
  EXPECT_EQ(second->LastID(), id);

  first->proxy.SetConnected(false);
  EXPECT_EQ(Result(ReadOnce(id, 8)), mbcOK);  // the second still has the line
  EXPECT_EQ(modem.CountOf("+++"), 0u);
  second->proxy.SetConnected(false);
  ASSERT_TRUE(Eventually([&] { return !DeviceInUse(modem.dev.Path()); }, 10000ms));
  const std::vector<std::string> c = modem.Commands();
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[c.size() - 2], "+++");
  EXPECT_EQ(c[c.size() - 1], "ATH0");
}

TEST_F(ModemE2E, EveryOutcomeOfTheDialHasItsStates) {
  struct Case {
    const char* name;
    std::vector<std::string> modem;  // tarvo-devsim options
    std::vector<std::string> link;   // tarvoctl options
    States states;
    std::size_t dials;
  };
  const Case cases[] = {
      {"busy, then connected after the pause", {"--dial", "1=busy,connect"},
       {"--dial-attempts", "3"}, {16, 5, 6, 10, 6, 15, 1}, 2},
      {"three busy attempts, two pauses", {"--dial", "1=busy"}, {"--dial-attempts", "3"},
       {16, 5, 6, 10, 6, 10, 6, 10, 15, 0}, 3},
      {"no dial tone", {"--dial", "1=no-dialtone"}, {}, {16, 5, 6, 9, 15, 0}, 1},
      {"NO CARRIER to the dial is no connection", {"--dial", "1=no-carrier"}, {},
       {16, 5, 6, 8, 15, 0}, 1},
      {"a dial answered only OK is a silent modem", {"--dial", "1=ok"}, {},
       {16, 5, 6, 17, 15, 0}, 1},
      {"the dial times out", {"--dial", "1=silence"}, {}, {16, 5, 6, 17, 15, 0}, 1},
      {"a modem that says nothing", {"--modem-mute"}, {"--init", "atm0"}, {16, 5, 17, 15, 0}, 0},
      {"RING, then CONNECT with a line rate", {"--dial", "1=ring+connect-rel"}, {},
       {16, 5, 6, 15, 1}, 1},
      {"CARRIER", {"--dial", "1=carrier"}, {"--pulse"}, {16, 5, 6, 15, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Modem modem(c.modem, env.dir);
    auto link = Open(ModemLink(modem.dev.Path(), "1", c.link));
    EXPECT_EQ(link->Heard(), c.states);
    std::size_t dials = modem.CountOf("ATDT1") + modem.CountOf("ATDP1");
    EXPECT_EQ(dials, c.dials);
    if (c.states.back() == stClosed) {
      EXPECT_EQ(link->LastID(), kNoID);
      // Every failed end hangs up and lets the port go.
      EXPECT_TRUE(Eventually([&] { return !DeviceInUse(modem.dev.Path()); }, 10000ms));
      if (c.dials > 0) EXPECT_GE(modem.CountOf("ATH0"), c.dials);
    } else {
      link->proxy.SetConnected(false);
      EXPECT_TRUE(Eventually([&] { return !DeviceInUse(modem.dev.Path()); }, 10000ms));
    }
  }
}

TEST_F(ModemE2E, ALostLineClosesTheLinkForEveryClient) {
  struct Case {
    const char* name;
    std::vector<std::string> modem;
    bool signal;  // the carrier drops on command; else inside the instrument's answer
  };
  const Case cases[] = {{"NO CARRIER from the modem", {}, true},
                        {"no carrier inside an answer", {"--carrier-in-answer", "1"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Modem modem(c.modem, env.dir);
    auto a = Open(ModemLink(modem.dev.Path(), "42"));
    auto b = Open(ModemLink(modem.dev.Path(), "42"));
    const std::int32_t id = a->LastID();
    ASSERT_EQ(b->LastID(), id);
    if (c.signal) kill(modem.dev.Pid(), SIGUSR1);
    else ReadOnce(id);
    for (Link* l : {a.get(), b.get()}) {
      ASSERT_TRUE(Eventually([&] { return l->Heard().back() == stClosed; }, 10000ms));
      const States s = l->Heard();
      ASSERT_GE(s.size(), 2u);
      EXPECT_EQ(s[s.size() - 2], 8);
      EXPECT_EQ(l->LastID(), kNoID);
    }
    // Both shares went back: the transport is gone and the port free.
    EXPECT_TRUE(Eventually([&] { return !DeviceInUse(modem.dev.Path()); }, 10000ms));
  }
}

TEST_F(ModemE2E, ReleaseAndAbortEndADialWhileAnotherLinkKeepsItsPace) {
  testing::Devsim plain{{}};
  auto rs232 = Open(testing::SerialLink(plain.Path()));
  ASSERT_EQ(rs232->Heard(), States{stOpen});
  const std::int32_t plainID = rs232->LastID();
  // An abort while no modem dials is forgotten: the serial link's next answer is not lost.
  rs232->proxy.AddTask(Variant(std::uint8_t{2}));
  EXPECT_EQ(Result(ReadOnce(plainID)), mbcOK);

  std::mutex lock;
  std::vector<std::int32_t> results;
  AnyMasterProxy poll(*client, [&](const Variant& r) {
    std::lock_guard l(lock);
    results.push_back(Result(r));
  });
  poll.SetProps(testing::ModbusMaster());
  poll.SetTransportID(plainID);
  poll.AddTask(ReadRegsRequest(mbReadHoldRegs, 9, 100, 0, Variant(std::int32_t{dtUnsignedWord}), 1));
  auto polled = [&] {
    std::lock_guard l(lock);
    return results.size();
  };

  struct Case {
    const char* name;
    bool abort;
  };
  for (const Case c : {Case{"release", false}, Case{"abort", true}}) {
    SCOPED_TRACE(c.name);
    Modem modem({"--dial", "9=silence"}, env.dir);
    // A dial that would take 600 s; another client joins while it runs.
    auto link = std::make_unique<Link>(*client);
    link->proxy.SetProps(ModemLink(modem.dev.Path(), "9", {"--dial-timeout", "600"}));
    link->proxy.SetConnected(true);
    ASSERT_TRUE(Eventually([&] { return link->Heard().size() >= 3; }, 10000ms));
    auto joined = std::make_unique<Link>(*client);
    joined->proxy.SetProps(ModemLink(modem.dev.Path(), "9", {"--dial-timeout", "600"}));
    joined->proxy.SetConnected(true);
    std::this_thread::sleep_for(300ms);
    const std::size_t before = polled();
    // Wide: a loaded machine may be slow, but a poll held up for the dial would get nothing.
    EXPECT_TRUE(Eventually([&] { return polled() >= before + 3; }, 5000ms))
        << "the serial link's poll goes on while the modem dials";
    if (c.abort) {
      link->proxy.AddTask(Variant(std::uint8_t{2}));
      for (Link* l : {link.get(), joined.get()}) {
        ASSERT_TRUE(Eventually([&] { return l->Ended(); }, 20000ms));
        const States s = l->Heard();
        EXPECT_EQ(s.back(), stClosed);
        EXPECT_EQ(s[s.size() - 2], 15);
        EXPECT_EQ(l->LastID(), kNoID);
      }
      EXPECT_EQ(joined->Heard(), (States{15, 0})) << "the joiner hears the rest of the sequence";
    } else {
      link->proxy.SetConnected(false);
      joined->proxy.SetConnected(false);
    }
    EXPECT_TRUE(Eventually([&] { return !DeviceInUse(modem.dev.Path()); }, 20000ms));
    EXPECT_EQ(modem.CountOf("ATH0"), 1u);
  }
  std::lock_guard l(lock);
  for (std::int32_t r : results) EXPECT_EQ(r, mbcOK);
}

TEST_F(ModemE2E, TarvoctlShowsTheStatesWithTheirTexts) {
  Modem modem({}, env.dir);
  // The states go to standard error, the reply to standard output: both are read here.
  std::string cmd = std::string("exec '") + TARVOCTL_PATH + "'";
  for (const std::string& a : ModemArgs(modem.dev.Path(), "77"))
    cmd += " '" + a + "'";
  cmd += " --read-holding 0 --count 2 2>&1";
  std::string out;
  const int rc = testing::RunToEnd("/bin/sh", {"-c", cmd}, &out);
  EXPECT_EQ(rc, 0) << out;
  for (const char* text : {"link state 16, ID", "Ожидание ответа от сервера...",
                           "link state 5", "Инициализация модема...", "link state 6",
                           "Набор номера...", "link state 15", "Завершение операции"})
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
}

}  // namespace
}  // namespace tarvo

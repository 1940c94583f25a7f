// The components against the real server process on a private bus, with the simulated
// instrument on a pseudo-terminal: events through the Qt main thread, the server's idle exit
// and its restart, a server killed while it polls, and the links it does not serve yet.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <thread>

#include "platform/automation/testing/BusPeer.h"
#include "server/core/Definitions.h"
#include "server/core/app/testing/ServerFixture.h"
#include "server/transports/testing/Devsim.h"
#include "viewer/client/AutomationConnector.h"
#include "viewer/client/ModbusMaster.h"
#include "viewer/client/ModemTransport.h"
#include "viewer/client/QtEventDispatcher.h"
#include "viewer/client/RS232Transport.h"
#include "viewer/client/TrivialFTPTransport.h"
#include "viewer/client/testing/FakeConnector.h"
#include "viewer/client/testing/PumpUntil.h"

namespace tarvo::viewer {
namespace {

using testing::PumpUntil;

// Passes everything to the real connector and counts the calls the components make, so that a
// test can tell that none went to a server known to be dead.
class CountingConnector : public IServerConnector {
 public:
  explicit CountingConnector(IServerConnector& inner) : inner_(inner) {}
  int calls = 0;

  std::unique_ptr<ITransportServer> CreateTransport(std::uint8_t kind, const std::string& host,
                                                    StateHandler onState,
                                                    GoneHandler onGone) override {
    ++calls;
    struct T : ITransportServer {
      std::unique_ptr<ITransportServer> in;
      int& n;
      T(std::unique_ptr<ITransportServer> i, int& c) : in(std::move(i)), n(c) {}
      void SetProps(const Variant& p) override { ++n, in->SetProps(p); }
      void SetConnected(bool v) override { ++n, in->SetConnected(v); }
      void AddTask(const Variant& c) override { ++n, in->AddTask(c); }
      void Abandon() override { in->Abandon(); }
    };
    return std::make_unique<T>(inner_.CreateTransport(kind, host, onState, onGone), calls);
  }
  std::unique_ptr<IMasterServer> CreateMaster(std::uint8_t kind, const std::string& host,
                                              ExchangeHandler onExchange,
                                              GoneHandler onGone) override {
    ++calls;
    struct M : IMasterServer {
      std::unique_ptr<IMasterServer> in;
      int& n;
      M(std::unique_ptr<IMasterServer> i, int& c) : in(std::move(i)), n(c) {}
      void SetProps(const Variant& p) override { ++n, in->SetProps(p); }
      void SetTransportID(std::int32_t id) override { ++n, in->SetTransportID(id); }
      void AddTask(const Variant& r) override { ++n, in->AddTask(r); }
      void FreeTask(std::int32_t q) override { ++n, in->FreeTask(q); }
      void Abandon() override { in->Abandon(); }
    };
    return std::make_unique<M>(inner_.CreateMaster(kind, host, onExchange, onGone), calls);
  }

 private:
  IServerConnector& inner_;
};

struct Answer {
  std::int32_t qid, result;
  Variant value;
};

class RealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvo::testing::RegisterServerOn(bus, TARVOSRV_PATH);
    link.SetPort(dev.Path());
    link.SetSpeed(cts9600);
    link.SetRetries(1);
    master.SetRetries(1);
    master.SetTransport(&link);
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    link.OnChangeConnected = [this, mainThread](TAnyTransportCustom&, bool c) {
      offMain += QThread::currentThreadId() != mainThread;
      events.push_back(c ? "connected" : "disconnected");
    };
    link.OnStateChanged = [this, mainThread](TAnyTransportCustom&, std::int32_t o, std::int32_t n,
                                             const std::string&) {
      offMain += QThread::currentThreadId() != mainThread;
      events.push_back("state " + std::to_string(o) + ">" + std::to_string(n));
    };
    master.OnExchange = [this, mainThread](TModbusMaster&, std::int32_t qid, std::int32_t,
                                           std::int32_t, const Variant& value, std::int32_t r) {
      offMain += QThread::currentThreadId() != mainThread;
      answers.push_back({qid, r, value});
      events.push_back("answer " + std::to_string(qid));
    };
  }
  void TearDown() override {
    master.SetTransport(nullptr);
    link.SetLiveChannel(false);
    // The idle exit has its own test: here the server is asked to stop, which is quicker.
    if (const pid_t pid = ServerPid(); pid > 0) {
      kill(pid, SIGTERM);
      if (!PumpUntil([&] { return tarvo::testing::ProcessGone(pid); })) kill(pid, SIGKILL);
    }
  }

  pid_t ServerPid() {
    try {
      return automation::testing::BusPeer(bus.Address()).OwnerPid(automation::kServiceName);
    } catch (const automation::RemoteError&) {
      return -1;
    }
  }
  bool Open() {
    link.SetLiveChannel(true);
    return PumpUntil([&] { return link.LiveChannel() && master.TransportID() != -1; });
  }
  std::size_t Answers(std::int32_t qid) {
    return std::count_if(answers.begin(), answers.end(),
                         [&](const Answer& a) { return a.qid == qid; });
  }

  tarvo::testing::TempAppData env;
  automation::testing::PrivateBus bus;
  tarvo::testing::Devsim dev{{}};
  AutomationConnector real{QtMainThreadDispatcher(), automation::BusSpec::Parse(bus.Address())};
  CountingConnector connector{real};
  testing::Messages messages;
  TRS232Transport link{connector, messages};
  TModbusMaster master{connector, messages};
  std::vector<std::string> events;
  std::vector<Answer> answers;
  int offMain = 0;
};

TEST_F(RealServer, AReadArrivesOnTheMainThreadAfterTheOpenInOrder) {
  ASSERT_TRUE(Open()) << link.LastError();
  master.ReadHoldRegs(5, 0, 0, Variant(std::int32_t{dtUnsignedWord}), 2);
  ASSERT_TRUE(PumpUntil([&] { return Answers(5) == 1; }));
  EXPECT_EQ(events, (std::vector<std::string>{"connected", "state 3>1", "answer 5"}));
  EXPECT_EQ(answers[0].result, 0);
  ASSERT_TRUE(answers[0].value.IsArray());
  EXPECT_EQ(answers[0].value.Array().Count(), 2);
  EXPECT_EQ(offMain, 0);
  EXPECT_EQ(master.LastResult(), 0);
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(RealServer, DisconnectLetsTheServerExitAndTheNextConnectStartsItAgain) {
  ASSERT_TRUE(Open()) << link.LastError();
  const pid_t first = ServerPid();
  ASSERT_GT(first, 0);
  link.SetLiveChannel(false);
  EXPECT_FALSE(link.HasServerObject());
  EXPECT_FALSE(master.HasServerObject());
  // Every object released: the server started for us ends by itself.
  ASSERT_TRUE(PumpUntil([&] { return tarvo::testing::ProcessGone(first); }));

  ASSERT_TRUE(Open()) << link.LastError();
  EXPECT_NE(ServerPid(), first);
  master.ReadHoldRegs(6, 0, 0, Variant(std::int32_t{dtUnsignedWord}), 1);
  ASSERT_TRUE(PumpUntil([&] { return Answers(6) == 1; }));
  EXPECT_EQ(answers.back().result, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"connected", "state 3>1", "disconnected", "state 1>0",
                                              "connected", "state 3>1", "answer 6"}));
  EXPECT_EQ(offMain, 0);
}

TEST_F(RealServer, AServerKilledMidPollClosesTheLinkWithoutCallsAndALaterConnectWorks) {
  ASSERT_TRUE(Open()) << link.LastError();
  master.ReadHoldRegs(7, 20, 0, Variant(std::int32_t{dtUnsignedWord}), 1);
  ASSERT_TRUE(PumpUntil([&] { return Answers(7) >= 3; }));
  const int callsBefore = connector.calls;
  events.clear();
  kill(ServerPid(), SIGKILL);
  ASSERT_TRUE(PumpUntil([&] { return !link.LiveChannel(); }));
  EXPECT_EQ(events.front(), "disconnected");
  EXPECT_EQ(master.TransportID(), -1);
  EXPECT_FALSE(master.HasServerObject());
  EXPECT_FALSE(link.HasServerObject());
  // Whatever was still queued of the dead server is not passed on, and nothing calls it.
  const std::size_t answered = answers.size();
  master.ReadHoldRegs(8, 0, 0, Variant(std::int32_t{dtUnsignedWord}), 1);
  PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(answers.size(), answered);
  EXPECT_EQ(connector.calls, callsBefore);
  EXPECT_EQ(ServerPid(), -1);  // no call went to the factory either: nothing started a server

  ASSERT_TRUE(Open()) << link.LastError();
  master.ReadHoldRegs(9, 0, 0, Variant(std::int32_t{dtUnsignedWord}), 1);
  ASSERT_TRUE(PumpUntil([&] { return Answers(9) == 1; }));
  EXPECT_EQ(offMain, 0);
}

// The bus itself dies under the viewer: the link goes through its closed state as if the server
// had left, the viewer goes on, and an open that follows fails with the reason instead of hanging.
TEST_F(RealServer, ALostBusClosesTheLinkInsteadOfEndingTheViewer) {
  ASSERT_TRUE(Open()) << link.LastError();
  const pid_t server = ServerPid();
  events.clear();
  bus.Crash();
  ASSERT_TRUE(PumpUntil([&] { return !link.LiveChannel(); }));
  kill(server, SIGKILL);  // orphaned by its bus; nothing of it matters here
  EXPECT_EQ(events.front(), "disconnected");
  EXPECT_FALSE(master.HasServerObject());
  EXPECT_FALSE(link.HasServerObject());
  events.clear();
  link.SetLiveChannel(true);
  EXPECT_EQ(events, std::vector<std::string>{"disconnected"});
  EXPECT_FALSE(link.LastError().empty());
  EXPECT_EQ(offMain, 0);
}

// The modem and trivial-FTP components against the real server: a modem on a port that does not
// exist answers the closed state with no link ID; a trivial-FTP link opens at once (its exchanges go out one datagram at a time).
TEST_F(RealServer, ModemOnAMissingPortClosesWithItsReasonAndTrivialFtpOpens) {
  TModemTransport modem{connector, messages};
  ASSERT_TRUE(modem.SetPort("COM200"));
  TTrivialFTPTransport tftp{connector, messages};
  tftp.SetHost("127.0.0.1");
  struct Case {
    TAnyTransportCustom* link;
    bool opens;
  };
  for (const Case& c : {Case{&modem, false}, Case{&tftp, true}}) {
    TAnyTransportCustom* t = c.link;
    std::vector<bool> reports;
    t->OnChangeConnected = [&](TAnyTransportCustom&, bool up) { reports.push_back(up); };
    t->SetLiveChannel(true);
    ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); })) << t->DisplayName();
    EXPECT_EQ(reports, std::vector<bool>{c.opens}) << t->DisplayName();
    EXPECT_EQ(t->LiveChannel(), c.opens) << t->DisplayName();
    if (c.opens) {
      EXPECT_NE(t->TransportID(), -1);
      t->SetLiveChannel(false);
    } else {
      EXPECT_EQ(t->TransportID(), -1);
    }
  }
  EXPECT_TRUE(messages.shown.empty());
}

}  // namespace
}  // namespace tarvo::viewer

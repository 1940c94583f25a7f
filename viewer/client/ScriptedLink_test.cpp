// The modem and trivial-FTP components against the server's real automation objects in this
// process, over a private bus, with a scripted link in place of the workers the server does not
// have yet: the link takes the viewer's arrays, reports a modem's progress while it dials and
// takes the abort.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "platform/automation/Server.h"
#include "platform/automation/testing/PrivateBus.h"
#include "server/core/AnyObjects.h"
#include "server/core/BaseTransport.h"
#include "server/core/ServerFactory.h"
#include "viewer/client/AutomationConnector.h"
#include "viewer/client/ModemTransport.h"
#include "viewer/client/QtEventDispatcher.h"
#include "viewer/client/TrivialFTPTransport.h"
#include "viewer/client/testing/FakeConnector.h"
#include "viewer/client/testing/PumpUntil.h"

namespace tarvo::viewer {
namespace {

using testing::PumpUntil;

// What the scripted links share with the test.
struct LinkScript {
  std::mutex lock;
  std::vector<Variant> props;         // every array a link was given
  std::vector<std::int32_t> dialing;  // states a modem link reports while it connects
  bool aborted = false;
  TServerFactory* factory = nullptr;
  std::vector<Variant> Props() {
    std::lock_guard l(lock);
    return props;
  }
};

// A link that records its array and, while connecting, reports the scripted states and then
// waits for the abort (bounded); a link without states opens at once.
class ScriptedLink : public TBaseTransport {
 public:
  ScriptedLink(IWorkerDirectory& dir, TTransportType type, LinkScript& script)
      : TBaseTransport(dir, type), script_(script) {
    Start();
  }
  ~ScriptedLink() override { Shutdown(); }
  bool RunTask(TBaseTransportTask&) override { return false; }
  void SetProps(const Variant& props) override {
    std::lock_guard l(script_.lock);
    script_.props.push_back(props);
  }
  bool Connect(Event*) override {
    std::vector<std::int32_t> states;
    {
      std::lock_guard l(script_.lock);
      states = script_.dialing;
    }
    if (states.empty()) return true;
    for (std::int32_t s : states) script_.factory->SetTransportStateInplace(GetID(), s);
    const bool aborted = abort_.Wait(5000);
    std::lock_guard l(script_.lock);
    script_.aborted = aborted;
    return false;
  }
  void Disconnect() override {}
  bool CompareProps(const Variant&) override { return false; }
  // The clients' abort command reaches a link while it connects.
  void AbortConnecting() override { abort_.Set(); }

 private:
  LinkScript& script_;
  Event abort_{true};
};

class Maker : public IWorkerMaker {
 public:
  explicit Maker(LinkScript& s) : script_(s) {}
  std::shared_ptr<TBaseTransport> NewTransport(std::int32_t type, IWorkerDirectory& dir) override {
    return std::make_shared<ScriptedLink>(dir, static_cast<TTransportType>(type), script_);
  }
  std::shared_ptr<TBaseMaster> NewMaster(std::int32_t, IWorkerDirectory&) override {
    return nullptr;
  }

 private:
  LinkScript& script_;
};

class ScriptedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script.factory = &factory;
    server =
        std::make_unique<automation::AutomationServer>(automation::BusSpec::Parse(bus.Address()));
    RegisterAnyClasses(*server, factory);
    server->Start();
  }
  void TearDown() override {
    server.reset();
    factory.WaitIdle(5000);
  }

  automation::testing::PrivateBus bus;
  LinkScript script;
  Maker maker{script};
  TServerFactory factory{maker, [](std::uint32_t) { return true; }};
  std::unique_ptr<automation::AutomationServer> server;
  AutomationConnector connector{QtMainThreadDispatcher(),
                                automation::BusSpec::Parse(bus.Address())};
  testing::Messages messages;
};

TEST_F(ScriptedLinkTest, ModemProgressReachesTheComponentWithItsTextsAndCancelAborts) {
  TModemTransport modem{connector, messages};
  modem.SetPhoneNumber("+7 (812) 555-01-02");
  modem.SetInitStr("AT&F E0");
  script.dialing = {5, 6};
  std::vector<std::pair<std::int32_t, std::string>> states;
  std::vector<bool> connected;
  modem.OnStateChanged = [&](TAnyTransportCustom&, std::int32_t, std::int32_t n,
                             const std::string& text) { states.emplace_back(n, text); };
  modem.OnChangeConnected = [&](TAnyTransportCustom&, bool c) { connected.push_back(c); };

  modem.SetLiveChannel(true);
  ASSERT_TRUE(PumpUntil([&] { return states.size() == 2; }));
  EXPECT_EQ(states[0], (std::pair<std::int32_t, std::string>{5, "Инициализация модема..."}));
  EXPECT_EQ(states[1], (std::pair<std::int32_t, std::string>{6, "Набор номера..."}));
  EXPECT_TRUE(connected.empty());

  modem.CancelDialing();
  ASSERT_TRUE(PumpUntil([&] { return !connected.empty(); }));
  EXPECT_EQ(connected, std::vector<bool>{false});
  EXPECT_EQ(states.back().first, 0);
  {
    std::lock_guard l(script.lock);
    EXPECT_TRUE(script.aborted);
  }
  const auto props = script.Props();
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0], modem.ServerProps());
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(ScriptedLinkTest, TrivialFtpArrayIsTakenAsTheViewerBuiltIt) {
  TTrivialFTPTransport tftp{connector, messages};
  tftp.SetHost("192.0.2.7");
  tftp.SetPort(6969);
  tftp.SetUseProxy(true);
  tftp.SetProxyAddr("198.51.100.1");
  tftp.SetProxyUsername("Пользователь");
  std::vector<bool> connected;
  tftp.OnChangeConnected = [&](TAnyTransportCustom&, bool c) { connected.push_back(c); };
  tftp.SetLiveChannel(true);
  ASSERT_TRUE(PumpUntil([&] { return !connected.empty(); }));
  EXPECT_EQ(connected, std::vector<bool>{true});
  EXPECT_NE(tftp.TransportID(), -1);
  const auto props = script.Props();
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0], tftp.ServerProps());
  ASSERT_TRUE(props[0].IsArray());
  EXPECT_EQ(props[0].Array().At(0).ToInt32(), tftp.TransportKind());
}

}  // namespace
}  // namespace tarvo::viewer

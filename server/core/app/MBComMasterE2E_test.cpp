// MBComMaster end to end: the real server started by a private bus, the simulated instrument on
// a pseudo-terminal, clients on connections of their own.

#include <gtest/gtest.h>

#include <thread>

#include "platform/automation/Client.h"
#include "platform/automation/testing/BusPeer.h"
#include "server/core/Definitions.h"
#include "server/core/MBComMaster.h"
#include "server/core/app/testing/ServerFixture.h"
#include "server/core/testing/Eventually.h"
#include "server/transports/testing/Devsim.h"
#include "server/typelib/AnyProxies.h"

namespace tarvo {
namespace {

using automation::AutomationClient;
using automation::BusSpec;
using automation::RemoteError;
using testing::Child;
using testing::DeviceInUse;
using testing::Eventually;
using typelib::MBComMasterProxy;

// One reply event, in the order the proxy's second callback gets it: query ID, device address,
// function code, value and result code.
struct Reply {
  std::int32_t qid, addr, fun;
  Variant value;
  std::int32_t result;
};

// Collects events that the proxy's callbacks push from another thread. The counters take the lock,
// and tests index the vectors directly only after Eventually has seen the expected count.
struct Recorder {
  std::mutex lock;
  std::vector<bool> connected;
  std::vector<Reply> replies;
  std::size_t Replies() {
    std::lock_guard l(lock);
    return replies.size();
  }
  std::size_t Connected() {
    std::lock_guard l(lock);
    return connected.size();
  }
};

class MBComMasterE2E : public ::testing::Test {
 protected:
  // Registration has to come before Connect so that the client's calls find the service.
  void SetUp() override {
    testing::RegisterServerOn(bus, TARVOSRV_PATH);
    client = AutomationClient::Connect(BusSpec::Parse(bus.Address()));
  }
  // The client is dropped first. The server process is then given up to 5 s to exit by itself and
  // is killed otherwise, so no server outlives the test's bus.
  void TearDown() override {
    client.reset();
    if (const pid_t pid = ServerPid(); pid > 0) {
      if (!Eventually([&] { return testing::ProcessGone(pid); }, std::chrono::milliseconds(5000)))
        kill(pid, SIGKILL);
    }
  }
  // A RemoteError means no peer owns the service name, and -1 tells TearDown there is nothing to
  // wait for.
  pid_t ServerPid() {
    try {
      return automation::testing::BusPeer(bus.Address()).OwnerPid(automation::kServiceName);
    } catch (const RemoteError&) {
      return -1;
    }
  }
  // The lambdas hold rec by reference, so the Recorder must outlive the proxy. The first lambda
  // records connection changes and the second records replies.
  static std::unique_ptr<MBComMasterProxy> Object(AutomationClient& c, Recorder& rec) {
    return std::make_unique<MBComMasterProxy>(
        c,
        [&rec](bool v) {
          std::lock_guard l(rec.lock);
          rec.connected.push_back(v);
        },
        [&rec](std::int32_t q, std::int32_t a, std::int32_t f, const Variant& v, std::int32_t r) {
          std::lock_guard l(rec.lock);
          rec.replies.push_back({q, a, f, v, r});
        });
  }
  // Every object gets the simulator's pseudo-terminal as its port; only the speed differs between
  // objects.
  void Setup(MBComMasterProxy& o, std::int32_t baud = 19200) {
    o.SetComPort(dev.Path());
    o.SetComSpeed(baud);
    o.SetRetries(1);
    o.SetAnswerDelay(1000);
  }

  testing::TempAppData env;
  automation::testing::PrivateBus bus;
  testing::Devsim dev{{}};
  std::shared_ptr<AutomationClient> client;
};

TEST_F(MBComMasterE2E, TypedRequestsAgainstTheInstrument) {
  Recorder rec;
  auto o = Object(*client, rec);
  Setup(*o);
  o->TestDevice(4);  // closed: dropped
  // This read is also sent while closed; the single reply expected below shows that both calls
  // were dropped.
  o->ReadHoldRegs(4, 0, 0, Variant(int(dtUnsignedWord)), 2);
  o->SetConnected(true);
  ASSERT_TRUE(o->GetConnected());
  // The connection event arrives asynchronously after SetConnected returns, so it is awaited.
  ASSERT_TRUE(Eventually([&] { return rec.Connected() == 1; }));
  EXPECT_TRUE(rec.connected[0]);

  // Expected as function 8 from the default address 1, with a value of two unsigned words, 0 and
  // 0xAAAA.
  o->TestDevice(5);
  ASSERT_TRUE(Eventually([&] { return rec.Replies() == 1; }, std::chrono::milliseconds(10000)));
  {
    std::lock_guard l(rec.lock);
    const Reply& r = rec.replies[0];
    EXPECT_EQ(r.qid, 5);
    EXPECT_EQ(r.addr, 1);
    EXPECT_EQ(r.fun, 8);
    EXPECT_EQ(r.result, mbcOK);
    EXPECT_EQ(r.value, Variant(SafeArray::Of(VT_UI2, {Variant(std::uint16_t{0}),
                                                      Variant(std::uint16_t{0xAAAA})})));
  }
  // Reading two holding registers from address 0 is function 3, and the simulated instrument holds
  // 1 and 2 there.
  o->ReadHoldRegs(6, 0, 0, Variant(int(dtUnsignedWord)), 2);
  ASSERT_TRUE(Eventually([&] { return rec.Replies() == 2; }, std::chrono::milliseconds(10000)));
  {
    std::lock_guard l(rec.lock);
    EXPECT_EQ(rec.replies[1].qid, 6);
    EXPECT_EQ(rec.replies[1].fun, 3);
    EXPECT_EQ(rec.replies[1].value, Variant(SafeArray::Of(VT_UI2, {Variant(std::uint16_t{1}),
                                                                   Variant(std::uint16_t{2})})));
  }
  // A left-out optional DataType arrives as the ERROR value and is answered with 15, once.
  o->ReadTimeArch(7, 0, 1, 2026, 1, 2, 3, 4, 5);
  ASSERT_TRUE(Eventually([&] { return rec.Replies() == 3; }, std::chrono::milliseconds(10000)));
  // The pause gives a second reply to query 7 time to arrive, so the exact count of 3 checks that
  // it was answered only once.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard l(rec.lock);
    ASSERT_EQ(rec.replies.size(), 3u);
    EXPECT_EQ(rec.replies[2].qid, 7);
    EXPECT_EQ(rec.replies[2].result, mbcWrongType);
  }
  o->SetConnected(false);
  ASSERT_TRUE(Eventually([&] { return rec.Connected() == 2; }));
  EXPECT_FALSE(rec.connected[1]);
  // Closing the last object must also free the pseudo-terminal in the server.
  EXPECT_TRUE(Eventually([&] { return !DeviceInUse(dev.Path()); }));
  o->TestDevice(8);  // closed again: dropped
  // The pause lets a wrongly sent reply arrive before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rec.Replies(), 3u);
}

// 19200 and a rate without an index of its own are the same link, so two objects share the
// port; 9600 is another link, whose open fails on the port held exclusively.
TEST_F(MBComMasterE2E, SpeedsOfOneIndexShareThePortAndAnotherSpeedIsRefused) {
  Recorder ra, rb, rc;
  auto a = Object(*client, ra);
  auto b = Object(*client, rb);
  auto c = Object(*client, rc);
  Setup(*a, 19200);
  Setup(*b, 14400);
  Setup(*c, 9600);
  a->SetConnected(true);
  b->SetConnected(true);
  c->SetConnected(true);
  EXPECT_TRUE(a->GetConnected());
  EXPECT_TRUE(b->GetConnected());
  // c's open fails synchronously and is also reported through the connection callback as false.
  EXPECT_FALSE(c->GetConnected());
  ASSERT_TRUE(Eventually([&] { return rc.Connected() == 1; }));
  EXPECT_FALSE(rc.connected[0]);
  // b's OK answer shows that the shared link carries its requests too.
  b->TestDevice(1);
  ASSERT_TRUE(Eventually([&] { return rb.Replies() == 1; }, std::chrono::milliseconds(10000)));
  EXPECT_EQ(rb.replies[0].result, mbcOK);
}

// A delay written while open must not rename the shared link: a later client of the real port
// still shares it.
TEST_F(MBComMasterE2E, ADelayWrittenAfterAnotherPortWasStoredKeepsTheLinkShared) {
  Recorder ra, rb;
  auto a = Object(*client, ra);
  Setup(*a);
  a->SetConnected(true);
  ASSERT_TRUE(a->GetConnected());
  // While a is open these stored settings do not take effect. b, below, opens with the real port
  // and 19200 and must still join a's link.
  a->SetComPort("/dev/tarvo-no-such-port");
  a->SetComSpeed(9600);
  a->SetAnswerDelay(800);
  a->SetInterByte(20);
  auto b = Object(*client, rb);
  Setup(*b);
  b->SetConnected(true);
  EXPECT_TRUE(b->GetConnected());
  // a's request still goes over the link that was opened on the simulator, so the instrument
  // answers it.
  a->TestDevice(2);
  ASSERT_TRUE(Eventually([&] { return ra.Replies() == 1; }, std::chrono::milliseconds(10000)));
  EXPECT_EQ(ra.replies[0].result, mbcOK);
}

// Clients on connections of their own open the same port at the same moment: both share one
// link and both are answered.
TEST_F(MBComMasterE2E, ClientsOpeningOnePortAtTheSameMomentShareIt) {
  // The race runs three times, each round with fresh connections, and each round must end with the
  // port free before the next begins.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    constexpr int kClients = 3;
    std::vector<std::shared_ptr<AutomationClient>> clients;
    std::vector<std::unique_ptr<Recorder>> recs;
    std::vector<std::unique_ptr<MBComMasterProxy>> objs;
    for (int k = 0; k < kClients; ++k) {
      clients.push_back(AutomationClient::Connect(BusSpec::Parse(bus.Address())));
      recs.push_back(std::make_unique<Recorder>());
      objs.push_back(Object(*clients.back(), *recs.back()));
      Setup(*objs.back());
    }
    std::vector<std::thread> openers;
    // Each thread counts itself in and spins until all have, so the three SetConnected calls start
    // as close together as possible.
    std::atomic<int> ready{0};
    for (int k = 0; k < kClients; ++k)
      openers.emplace_back([&, k] {
        ++ready;
        while (ready.load() < kClients) std::this_thread::yield();
        objs[k]->SetConnected(true);
      });
    for (auto& t : openers) t.join();
    for (int k = 0; k < kClients; ++k) {
      EXPECT_TRUE(objs[k]->GetConnected()) << k;
      // Query IDs 10, 11 and 12 tell the replies apart in a trace.
      objs[k]->TestDevice(10 + k);
    }
    for (int k = 0; k < kClients; ++k) {
      ASSERT_TRUE(Eventually([&] { return recs[k]->Replies() == 1; },
                             std::chrono::milliseconds(10000)));
      EXPECT_EQ(recs[k]->replies[0].result, mbcOK);
    }
    // Proxies are destroyed before the connections they call through. Dropping both must release
    // every share and close the port.
    objs.clear();
    clients.clear();
    EXPECT_TRUE(
        Eventually([&] { return !DeviceInUse(dev.Path()); }, std::chrono::milliseconds(5000)));
  }
}

// tarvoctl --legacy: the same options through MBComMaster, one line per reply.
TEST_F(MBComMasterE2E, TarvoctlLegacyMakesEveryKindOfRequest) {
  // Each case's options follow the common ones, and expected is a fragment of the JSON reply line;
  // 43690 is 0xAAAA in decimal.
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"--read-holding", "0", "--count", "2", "--type", "u16"}, "\"value\":[1,2]"},
      {{"--write-holding", "5", "--values", "7", "--type", "u16"}, "\"result\":0"},
      {{"--read-input", "0", "--count", "1", "--type", "u16"}, "\"fn\":4"},
      {{"--read-coils", "0", "--count", "3"}, "\"fn\":1"},
      {{"--read-discrete", "0", "--count", "3"}, "\"fn\":2"},
      {{"--write-coils", "0", "--values", "1,0"}, "\"fn\":15"},
      {{"--diag", "0", "--data", "0xAAAA"}, "\"value\":[0,43690]"},
      {{"--diag", "0", "--data", "5"}, "\"fn\":8"},
      {{"--status"}, "\"fn\":7"},
      {{"--dev-name"}, "\"fn\":17"},
  };
  for (const Case& c : cases) {
    // Each run gets its own tarvoctl process, and its single request carries query ID 1.
    std::vector<std::string> args{"--legacy", "--rs232", dev.Path(), "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    std::string out;
    testing::RunToEnd(TARVOCTL_PATH, args, &out);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    EXPECT_NE(out.find("\"qid\":1"), std::string::npos) << out;
  }
  std::string out;
  // Two addresses given with --status make tarvoctl exit with status 2.
  EXPECT_EQ(testing::RunToEnd(TARVOCTL_PATH, {"--legacy", "--rs232", dev.Path(), "--addr", "1,2",
                                              "--status"}, &out),
            2);
}

// Two client processes share the link; a killed one's object is released and the port closes
// with the last share.
TEST_F(MBComMasterE2E, LegacyClientProcessesShareTheLinkAndAKilledOneLetsGo) {
  // Both children run the same command. The test reads several lines from each, so each child
  // keeps polling until it is killed.
  std::vector<std::string> a{"--legacy", "--rs232", dev.Path(), "--read-holding", "0",
                             "--count", "2", "--type", "u16", "--json", "--period", "50",
                             "--count-replies", "0"};
  Child first(TARVOCTL_PATH, a);
  Child second(TARVOCTL_PATH, a);
  std::string line;
  ASSERT_TRUE(first.ReadLine(line)) << "no reply for the first client";
  EXPECT_NE(line.find("\"value\":[1,2]"), std::string::npos) << line;
  ASSERT_TRUE(second.ReadLine(line)) << "no reply for the second client";
  EXPECT_NE(line.find("\"value\":[1,2]"), std::string::npos) << line;
  // SIGKILL leaves the child no chance to close its object, so the server has to release it on its
  // own.
  first.Kill(SIGKILL);
  first.Wait(5000);
  // Three more replies to the second client show that the link survived the loss of the first.
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(second.ReadLine(line)) << "the shared link closed";
  // The second child's share still holds the port open.
  EXPECT_TRUE(DeviceInUse(dev.Path()));
  second.Kill(SIGKILL);
  second.Wait(5000);
  EXPECT_TRUE(
      Eventually([&] { return !DeviceInUse(dev.Path()); }, std::chrono::milliseconds(3000)));
}

}  // namespace
}  // namespace tarvo

// BBComMaster end to end: the real server started by a private bus, the simulated BitBus
// instrument (tarvo-devsim --bitbus) on a pseudo-terminal, clients on connections of their own.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/automation/Client.h"
#include "platform/automation/testing/BusPeer.h"
#include "server/core/app/testing/Processes.h"
#include "server/core/app/testing/ServerFixture.h"
#include "server/core/testing/Eventually.h"
#include "server/transports/testing/Devsim.h"
#include "server/typelib/BBComMasterProxy.h"

namespace tarvo {
namespace {

using automation::AutomationClient;
using automation::Args;
using automation::BusSpec;
using automation::RemoteError;
using testing::Eventually;
using typelib::BBComMasterProxy;

struct Ev {
  std::string name;
  Args args;
};

struct Recorder {
  std::mutex lock;
  std::vector<Ev> events;
  std::size_t Count(const std::string& name) {
    std::lock_guard l(lock);
    std::size_t n = 0;
    for (const Ev& e : events) n += e.name == name;
    return n;
  }
  Ev Last(const std::string& name) {
    std::lock_guard l(lock);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->name == name) return *it;
    return {};
  }
};

Variant ByteArray(std::vector<int> v) {
  std::vector<Variant> items;
  for (int x : v) items.emplace_back(static_cast<std::uint8_t>(x));
  return Variant(SafeArray::Of(VT_UI1, std::move(items)));
}

class BBComMasterE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RegisterServerOn(bus, TARVOSRV_PATH);
    client = AutomationClient::Connect(BusSpec::Parse(bus.Address()));
  }
  void TearDown() override {
    client.reset();
    pid_t pid = -1;
    try {
      pid = automation::testing::BusPeer(bus.Address()).OwnerPid(automation::kServiceName);
    } catch (const RemoteError&) {
    }
    if (pid > 0 && !Eventually([&] { return testing::ProcessGone(pid); }, std::chrono::milliseconds(5000)))
      kill(pid, SIGKILL);
  }
  std::unique_ptr<BBComMasterProxy> Object(Recorder& rec) {
    return std::make_unique<BBComMasterProxy>(*client, [&rec](const std::string& n, const Args& a) {
      std::lock_guard l(rec.lock);
      rec.events.push_back({n, a});
    });
  }
  // Connects o to the instrument's line; true when OnChangeConnected(true) came.
  bool Connect(BBComMasterProxy& o, Recorder& rec, const std::string& path, int link) {
    o.SetComPort(path);
    o.SetComSpeed(19200);
    o.SetLinkType(link);
    o.SetBBAddress(3);
    o.SetRetries(1);
    o.SetBefore(500);
    o.SetBetween(50);
    const std::size_t before = rec.Count("OnChangeConnected");
    o.SetConnected(true);
    if (!Eventually([&] { return rec.Count("OnChangeConnected") > before; })) return false;
    return rec.Last("OnChangeConnected").args[0].ToBool();
  }
  static BBComMasterProxy::Call Call(int qid, int addr, int bbAddr = 3) {
    BBComMasterProxy::Call c;
    c.qid = qid;
    c.addr = addr;
    c.bbAddr = bbAddr;
    c.retries = 1;
    c.before = 500;
    c.between = 50;
    c.betweens = 0;
    return c;
  }
  // Waits for the n-th event of that name.
  Ev Await(Recorder& rec, const std::string& name, std::size_t n, int ms = 5000) {
    EXPECT_TRUE(Eventually([&] { return rec.Count(name) >= n; }, std::chrono::milliseconds(ms)))
        << name << " #" << n;
    return rec.Last(name);
  }

  testing::TempAppData env;
  automation::testing::PrivateBus bus;
  std::shared_ptr<AutomationClient> client;
};

// Every call type on both framings.
TEST_F(BBComMasterE2E, EveryCallTypeOnBothFramings) {
  for (const char* link : {"rs232", "rs485"}) {
    SCOPED_TRACE(link);
    testing::Devsim dev({"--bitbus", "--link", link, "--addr", "3", "--run-ms", "200"});
    Recorder rec;
    auto o = Object(rec);
    ASSERT_TRUE(Connect(*o, rec, dev.Path(), std::string(link) == "rs232" ? 0 : 2));
    o->ReadInt(Call(1, 0x10FF));
    Ev e = Await(rec, "OnReadInt", 1);
    EXPECT_EQ(e.args[3].ToInt32(), 42);
    EXPECT_EQ(e.args[4].ToInt32(), 0);
    o->ReadInt(Call(2, 0xA2FF));
    EXPECT_EQ(Await(rec, "OnReadInt", 2).args[3].ToInt32(), 5);
    o->ReadFloat(Call(3, 0x50FF));
    e = Await(rec, "OnReadFloat", 1);
    EXPECT_EQ(e.args[3].ToDouble(), 2.5);
    o->ReadStr(Call(4, 0x60FF));
    EXPECT_EQ(Await(rec, "OnReadStr", 1).args[3].ToString(), "Привет");
    o->ReadMem(Call(5, 0x0010), 3);
    e = Await(rec, "OnReadMem", 1);
    EXPECT_EQ(e.args[2].ToInt32(), 0x10);
    EXPECT_EQ(e.args[3], ByteArray({0x10, 0x11, 0x12}));
    o->WriteStr(Call(6, 0x61FF), "Ёж");
    EXPECT_EQ(Await(rec, "OnWriteStr", 1).args[3].ToString(), "Ёж");
    o->WriteInt(Call(7, 0x62FF), -17);
    EXPECT_EQ(Await(rec, "OnWriteInt", 1).args[3].ToInt32(), -17);
    o->WriteFloat(Call(8, 0x63FF), 1.25);
    EXPECT_EQ(Await(rec, "OnWriteFloat", 1).args[3].ToDouble(), 1.25);
    o->WriteMem(Call(9, 0x0200), ByteArray({7, 8}));
    EXPECT_EQ(Await(rec, "OnWriteMem", 1).args[3], ByteArray({7, 8}));
    o->Exchange(10, 0, ByteArray({0x66, 0x01}));
    e = Await(rec, "OnExchange", 1);
    EXPECT_EQ(e.args[0].ToInt32(), 10);
    EXPECT_EQ(e.args[1], ByteArray({0x66, 0x01}));
    o->ReadArchiv(11, 1, 0x0204, Variant(std::int16_t{0}));
    e = Await(rec, "OnExchange", 2);
    EXPECT_EQ(e.args[1], ByteArray({0x04, 0x05, 0x00}));  // the memory read's bytes and a 0
    o->ReadInt(Call(12, 0x77FF));
    e = Await(rec, "OnReadInt", 3);
    EXPECT_EQ(e.args[4].ToInt32(), 1);  // bbcNO
    EXPECT_EQ(e.args[3].ToInt32(), 0);  // no value from an earlier answer
    // The run sequence: the request twice, then the final answer (on rs485 from address 0).
    o->Run(Call(13, 0x4500));
    e = Await(rec, "OnRun", 1, 8000);
    EXPECT_EQ(e.args[2].ToInt32(), 0x4500);
    EXPECT_EQ(e.args[3].ToInt32(), 0);
    o->SetConnected(false);
    EXPECT_TRUE(Eventually([&] { return rec.Count("OnChangeConnected") == 2; }));
  }
}

// Each fault switch and its result.
TEST_F(BBComMasterE2E, FaultSwitches) {
  struct Case {
    const char* link;
    const char* fault;
    int result;
  };
  const Case cases[] = {
      {"rs232", "silence", 2}, {"rs485", "silence", 2}, {"rs485", "checksum", 2},
      {"rs232", "marker", 2},  {"rs485", "marker", 2},  {"rs485", "foreign", 0},
      {"rs232", "refuse", 1},  {"rs485", "pause", 2},   {"rs232", "pause", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " " + c.fault);
    testing::Devsim dev({"--bitbus", "--link", c.link, "--addr", "3", "--fault", c.fault,
                         "--pause-ms", "200"});
    Recorder rec;
    auto o = Object(rec);
    ASSERT_TRUE(Connect(*o, rec, dev.Path(), std::string(c.link) == "rs232" ? 0 : 2));
    auto call = Call(1, 0x10FF);
    call.before = 300;
    o->ReadInt(call);
    const Ev e = Await(rec, "OnReadInt", 1, 8000);
    EXPECT_EQ(e.args[4].ToInt32(), c.result);
    if (c.result != 0) EXPECT_EQ(e.args[3].ToInt32(), 0);
  }
}

// What is refused at the call, and a speed no port takes.
TEST_F(BBComMasterE2E, RefusedRequestsAndSpeeds) {
  testing::Devsim dev({"--bitbus"});
  Recorder rec;
  auto o = Object(rec);
  ASSERT_TRUE(Connect(*o, rec, dev.Path(), 0));
  auto call = Call(1, 0x10FF);
  call.betweens = 2;
  EXPECT_THROW(o->ReadInt(call), RemoteError);
  EXPECT_THROW(o->SetBetweens(5), RemoteError);
  EXPECT_THROW(o->WriteStr(Call(2, 0x60FF), std::string(252, 'x')), RemoteError);
  EXPECT_THROW(o->Exchange(3, 0, ByteArray(std::vector<int>(254, 1))), RemoteError);
  EXPECT_THROW(o->ReadArchiv(4, 0, 0, Variant(SafeArray::Of(VT_I2, {}))), RemoteError);
  o->SetConnected(false);
  ASSERT_TRUE(Eventually([&] { return rec.Count("OnChangeConnected") == 2; }));
  for (int speed : {5, 600, 62500}) {
    o->SetComSpeed(speed);
    const std::size_t n = rec.Count("OnChangeConnected");
    o->SetConnected(true);
    ASSERT_TRUE(Eventually([&] { return rec.Count("OnChangeConnected") == n + 1; }));
    EXPECT_EQ(rec.Last("OnChangeConnected").args[0].ToBool(), speed != 5) << speed;
    if (speed != 5) {
      o->SetConnected(false);
      ASSERT_TRUE(Eventually([&] { return rec.Count("OnChangeConnected") == n + 2; }));
    }
  }
}

// Two clients share one channel; a periodic read is due every period from its first due time;
// FreeTask during an exchange raises nothing; a released object's channel goes.
TEST_F(BBComMasterE2E, SharedChannelPeriodsAndCancel) {
  testing::Devsim dev({"--bitbus", "--fault", "pause", "--pause-ms", "250"});
  auto other = AutomationClient::Connect(BusSpec::Parse(bus.Address()));
  Recorder a, b;
  auto oa = Object(a);
  auto ob = std::make_unique<BBComMasterProxy>(*other, [&b](const std::string& n, const Args& x) {
    std::lock_guard l(b.lock);
    b.events.push_back({n, x});
  });
  ASSERT_TRUE(Connect(*oa, a, dev.Path(), 0));
  ASSERT_TRUE(Connect(*ob, b, dev.Path(), 0));
  // About 300 ms an exchange: the pause inside each answer, with an inter-byte time above it.
  auto periodic = Call(1, 0x10FF);
  periodic.period = 1000;
  periodic.between = 400;
  const auto start = std::chrono::steady_clock::now();
  oa->ReadInt(periodic);
  auto once = Call(2, 0x10FF);
  once.between = 400;
  ob->ReadInt(once);
  Await(b, "OnReadInt", 1);
  Await(a, "OnReadInt", 3, 6000);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Due at 0, 1000 and 2000 ms from the first due time: never sooner, whatever the load.
  EXPECT_GE(seconds, 2.0);
  EXPECT_EQ(a.Last("OnReadInt").args[4].ToInt32(), 0);
  oa->FreeTask(1);
  // A one-shot read cancelled while it is on the line.
  ob->ReadInt(once);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ob->FreeTask(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(b.Count("OnReadInt"), 1u);
  EXPECT_EQ(a.Count("OnReadInt"), 3u);
  // The other client goes without a word: its object and share go; the first still works.
  ob.reset();
  other.reset();
  oa->ReadInt(once);
  Await(a, "OnReadInt", 4);
  oa.reset();
  EXPECT_TRUE(Eventually([&] { return !testing::DeviceInUse(dev.Path()); }));
}

// A client process killed while its periodic read runs on a channel it shares: the server
// releases its object and share, the other client's requests go on, and the port closes with
// the last share.
TEST_F(BBComMasterE2E, AKilledClientProcessLetsItsChannelGo) {
  testing::Devsim dev({"--bitbus"});
  Recorder rec;
  auto o = Object(rec);
  ASSERT_TRUE(Connect(*o, rec, dev.Path(), 0));
  testing::Child killed(TARVOCTL_PATH, {"--bus", bus.Address(), "--bitbus", dev.Path(),
                                        "--speed", "19200", "--read-int", "0x10FF", "--period",
                                        "100", "--before", "500", "--between", "50"});
  std::string line;
  ASSERT_TRUE(killed.ReadLine(line)) << "no answer for the client process";
  EXPECT_NE(line.find("value=42 result=0"), std::string::npos) << line;
  killed.Kill(SIGKILL);
  EXPECT_EQ(killed.Wait(5000), 128 + SIGKILL);
  // Its periodic read is gone with it: the line is the remaining client's.
  o->ReadInt(Call(1, 0x10FF));
  EXPECT_EQ(Await(rec, "OnReadInt", 1).args[4].ToInt32(), 0);
  EXPECT_TRUE(testing::DeviceInUse(dev.Path()));
  o->SetConnected(false);
  EXPECT_TRUE(Eventually([&] { return !testing::DeviceInUse(dev.Path()); }))
      << "the killed client's share still holds the port";
}

}  // namespace
}  // namespace tarvo

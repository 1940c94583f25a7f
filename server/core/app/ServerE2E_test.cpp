// The real server process, started by a private bus on demand, with the simulated instrument on
// a pseudo-terminal and command-line clients as separate processes.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <random>

#include "platform/automation/Client.h"
#include "platform/automation/testing/BusPeer.h"
#include "platform/automation/testing/PrivateBus.h"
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
using testing::Child;
using testing::DeviceInUse;
using testing::Eventually;
using typelib::AnyMasterProxy;
using typelib::AnyTransportProxy;

// Each test starts with no server running: SetUp registers the server program on its own private
// bus, and the first object a client creates makes that bus start it. Members are destroyed in
// reverse order, so the client goes before the simulated device, the bus and the temporary app
// data.
class ServerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RegisterServerOn(bus, TARVOSRV_PATH);
    client = AutomationClient::Connect(BusSpec::Parse(bus.Address()));
  }
  // Releasing the client first drops the server's object count to zero, which is what lets the
  // server end by itself. SIGKILL comes only after five seconds, so a stuck server cannot outlive
  // the private bus.
  void TearDown() override {
    client.reset();
    // The server ends with its last object; make sure of it before the bus goes.
    if (const pid_t pid = ServerPid(); pid > 0) {
      if (!Eventually([&] { return testing::ProcessGone(pid); }, std::chrono::milliseconds(5000)))
        kill(pid, SIGKILL);
    }
  }

  // The process ID of whoever owns the service name on this bus. A failed lookup gives -1, which
  // the first test expects before any object exists.
  pid_t ServerPid() {
    try {
      return automation::testing::BusPeer(bus.Address()).OwnerPid(automation::kServiceName);
    } catch (const RemoteError&) {
      return -1;  // no bus
    }
  }

  Variant Link() { return testing::SerialLink(dev.Path()); }
  static Variant MasterProps() { return testing::ModbusMaster(); }
  static Variant Read(int qid, int addr, int count) {
    return testing::ReadHolding(qid, addr, count);
  }
  // Arguments for the command-line client: read two u16 holding registers from address 0 of the
  // simulated device and print JSON. The extra options go after these.
  std::vector<std::string> Ctl(std::vector<std::string> extra) {
    std::vector<std::string> a{"--rs232", dev.Path(), "--read-holding", "0", "--count", "2",
                               "--type",  "u16",      "--json"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  testing::TempAppData env;
  automation::testing::PrivateBus bus;
  // In these tests the simulated instrument answers addresses 0, 1 and 3 with 1, 2 and 4.
  testing::Devsim dev{{}};
  std::shared_ptr<AutomationClient> client;
};

// Proxy callbacks run on threads other than the test's, so every access goes under the lock. The
// two counters let Eventually poll without racing the callbacks.
struct Recorder {
  std::mutex lock;
  std::vector<std::array<std::int32_t, 3>> states;
  std::vector<Variant> replies;
  std::size_t States() {
    std::lock_guard l(lock);
    return states.size();
  }
  std::size_t Replies() {
    std::lock_guard l(lock);
    return replies.size();
  }
};

TEST_F(ServerE2E, TheBusStartsTheServerWhichServesTheInstrumentAndExitsAfterTheLastRelease) {
  // No object has been created yet, so nothing owns the name.
  EXPECT_LT(ServerPid(), 0);
  Recorder rec;
  auto tr = std::make_unique<AnyTransportProxy>(*client, [&](int o, int n, int id) {
    std::lock_guard l(rec.lock);
    rec.states.push_back({o, n, id});
  });
  // Creating the transport proxy is what made the bus start the server.
  const pid_t pid = ServerPid();
  ASSERT_GT(pid, 0);
  tr->SetProps(Link());
  tr->SetConnected(true);
  ASSERT_TRUE(Eventually([&] { return rec.States() >= 1; }, std::chrono::milliseconds(10000)));
  // The callback's three values are old state, new state and ID. The first change carries the
  // transport ID that the master is then attached to.
  ASSERT_EQ(rec.states[0][1], stOpen);
  const std::int32_t id = rec.states[0][2];
  EXPECT_EQ(rec.states[0][0], stOpening);

  auto m = std::make_unique<AnyMasterProxy>(*client, [&](const Variant& r) {
    std::lock_guard l(rec.lock);
    rec.replies.push_back(r);
  });
  m->SetProps(MasterProps());
  m->SetTransportID(id);
  // AddTask answers through the reply callback, so the test waits for it. The reply's value holds
  // registers 0 and 1, read as an unsigned 16-bit array.
  m->AddTask(Read(5, 0, 2));
  ASSERT_TRUE(Eventually([&] { return rec.Replies() == 1; }, std::chrono::milliseconds(10000)));
  {
    const SafeArray& r = rec.replies[0].Array();
    EXPECT_EQ(r.At(riQID), Variant(std::int32_t{5}));
    EXPECT_EQ(r.At(riResult), Variant(std::int32_t{mbcOK}));
    EXPECT_EQ(r.At(riValue), Variant(SafeArray::Of(
                                 VT_UI2, {Variant(std::uint16_t{1}), Variant(std::uint16_t{2})})));
  }
  // AddInplaceTask returns its reply directly, waiting up to the given timeout. A single register
  // at address 3 comes back as the scalar 4, not as an array.
  const Variant inplace = m->AddInplaceTask(Read(6, 3, 1), 2000);
  EXPECT_EQ(inplace.Array().At(riValue), Variant(std::uint16_t{4}));

  // Disconnecting reports closing to closed with no ID, and the serial device is released.
  tr->SetConnected(false);
  ASSERT_TRUE(Eventually([&] { return rec.States() == 2; }));
  EXPECT_EQ(rec.states[1], (std::array<std::int32_t, 3>{stClosing, stClosed, kNoID}));
  EXPECT_TRUE(Eventually([&] { return !DeviceInUse(dev.Path()); }));

  // The server stays while the transport is still held and ends after the last release, within its
  // one-second grace.
  m.reset();
  EXPECT_FALSE(testing::ProcessGone(pid));  // one object is still held
  tr.reset();
  EXPECT_TRUE(
      Eventually([&] { return testing::ProcessGone(pid); }, std::chrono::milliseconds(5000)));
}

// The nice value of every thread of a process, by thread ID.
std::map<pid_t, int> ThreadNiceValues(pid_t pid) {
  std::map<pid_t, int> out;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    // Every entry under /proc/PID/task is named by a thread ID.
    const auto tid = static_cast<pid_t>(std::stoi(task.path().filename().string()));
    // -1 is a valid nice value, so only a set errno tells a failed getpriority apart.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno != 0) continue;  // the thread ended meanwhile
    out[tid] = nice;
  }
  return out;
}

// The main thread alone goes to the lowest level: the threads that poll, made later by calls
// and by the bus, keep the process's own, or a busy machine would stop the polls.
TEST_F(ServerE2E, OnlyTheMainThreadRunsAtTheLowestPriority) {
  AnyTransportProxy tr(*client, [](int, int, int) {});
  tr.SetProps(Link());
  tr.SetConnected(true);
  ASSERT_TRUE(Eventually([&] { return tr.GetID() != kNoID; }, std::chrono::milliseconds(10000)));
  AnyMasterProxy m(*client, [](const Variant&) {});
  m.SetProps(MasterProps());
  m.SetTransportID(tr.GetID());
  EXPECT_EQ(m.AddInplaceTask(Read(6, 3, 1), 2000).Array().At(riValue), Variant(std::uint16_t{4}));
  const pid_t pid = ServerPid();
  ASSERT_GT(pid, 0);
  const int own = getpriority(PRIO_PROCESS, 0);
  const std::map<pid_t, int> nice = ThreadNiceValues(pid);
  // More than four threads ensures that threads made by calls and by the bus are checked, not just
  // the main one.
  ASSERT_GT(nice.size(), 4u);
  for (const auto& [tid, value] : nice) {
    SCOPED_TRACE("thread " + std::to_string(tid));
    // The main thread's ID equals the process ID and must be at 19. Every other thread must keep
    // the nice value this test runs at, which the server inherits.
    EXPECT_EQ(value, tid == pid ? 19 : own);
  }
}

TEST_F(ServerE2E, ErrorTextsAndTheRulesOfSinksAndOwners) {
  AnyMasterProxy m(*client, [](const Variant&) {});
  try {
    // The master has no transport with ID 0. The exact error text is part of what clients see.
    m.SetTransportID(0);
    FAIL();
  } catch (const RemoteError& e) {
    EXPECT_STREQ(e.what(), "mi in TAnyMaster.SetTransportID() is nil");
  }
  EXPECT_THROW(m.Object().Advise(), RemoteError);

  // A second bus connection is a different client, and it is refused access to an object it did
  // not create.
  automation::testing::BusPeer stranger(bus.Address());
  try {
    stranger.Call(m.Object().ServerName(), m.Object().Path(), typelib::kIAnyMaster, "FreeAllTasks",
                  "", {}, "");
    FAIL() << "another client's call went through";
  } catch (const RemoteError& e) {
    EXPECT_EQ(e.name(), automation::kAccessDeniedName);
  }
}

TEST_F(ServerE2E, TwoClientProcessesShareOneLinkUntilTheSecondCloses) {
  // Both processes read the same device through one shared link, polling every 50 with no limit on
  // replies.
  Child first(TARVOCTL_PATH, Ctl({"--period", "50", "--count-replies", "0"}));
  Child second(TARVOCTL_PATH, Ctl({"--period", "50", "--count-replies", "0"}));
  std::string line;
  ASSERT_TRUE(first.ReadLine(line)) << "no reply for the first client";
  EXPECT_NE(line.find("\"result\":0"), std::string::npos) << line;
  ASSERT_TRUE(second.ReadLine(line)) << "no reply for the second client";
  EXPECT_NE(line.find("\"value\":[1,2]"), std::string::npos) << line;

  first.Kill(SIGTERM);  // a clean stop: its link share goes back
  EXPECT_EQ(first.Wait(5000), 143);
  // Three more replies after the first client stopped show that the link stayed open for the
  // second.
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(second.ReadLine(line)) << "the shared link closed";
  EXPECT_TRUE(DeviceInUse(dev.Path()));
  second.Kill(SIGTERM);
  EXPECT_EQ(second.Wait(5000), 143);
  EXPECT_TRUE(
      Eventually([&] { return !DeviceInUse(dev.Path()); }, std::chrono::milliseconds(3000)));
}

TEST_F(ServerE2E, AKilledClientLosesItsLinkWithinAboutASecond) {
  // A client killed outright must lose its link quickly, whether or not it registered its process.
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "registered its process" : "did not register");
    std::vector<std::string> extra{"--period", "50", "--count-replies", "0"};
    if (registered) extra.push_back("--register-process");
    // Another client keeps the server alive between the two rounds.
    AnyTransportProxy keep(*client);
    Child c(TARVOCTL_PATH, Ctl(extra));
    std::string line;
    ASSERT_TRUE(c.ReadLine(line));
    ASSERT_TRUE(DeviceInUse(dev.Path()));
    c.Kill(SIGKILL);
    c.Wait(5000);
    // Time is measured only after the client has been reaped, so the 1500 limit counts the
    // server's reaction alone.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        Eventually([&] { return !DeviceInUse(dev.Path()); }, std::chrono::milliseconds(3000)));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_LT(ms, 1500);
  }
}

// Random Variants of every shape a careless or hostile client can send.
Variant Junk(std::mt19937& rng, int depth = 0) {
  // Past depth 3 only scalar cases 0 to 7 can be picked, which bounds the recursion. A pick of 11
  // falls to the default case.
  std::uniform_int_distribution<int> pick(0, depth > 3 ? 7 : 11);
  switch (pick(rng)) {
    case 0:
      return Variant();
    case 1:
      return Variant::Null();
    case 2:
      return Variant(std::int32_t(rng()));
    case 3:
      return Variant(std::string(rng() % 40, char('A' + rng() % 26)));
    case 4:
      return Variant(double(rng()) / 7);
    case 5:
      return Variant(bool(rng() & 1));
    case 6:
      return Variant::Date(double(rng() % 100000));
    case 7:
      return Variant(std::uint8_t(rng()));
    // The first two elements are small integers (0 to 15), so the array passes a first glance as a
    // request while the rest is junk. It has 0 to 11 elements.
    case 8: {  // a request-like array with junk elements
      std::vector<Variant> items;
      const int n = rng() % 12;
      for (int k = 0; k < n; ++k)
        items.push_back(k < 2 ? Variant(std::int32_t(rng() % 16)) : Junk(rng, depth + 1));
      return Variant(SafeArray::Of(VT_VARIANT, std::move(items)));
    }
    case 9: {  // two dimensions
      // Two dimensions of 3 and 4 bounds, 0..2 by 0..3, give six elements filled in flat order.
      SafeArray a(VT_VARIANT, {{0, 2}, {0, 3}});
      for (int k = 0; k < 6; ++k) a.SetFlat(k, Junk(rng, depth + 1));
      return Variant(std::move(a));
    }
    case 10: {  // another lower bound
      SafeArray a(VT_VARIANT, 1, 3);
      for (int k = 1; k <= 3; ++k) a.Set(k, Junk(rng, depth + 1));
      return Variant(std::move(a));
    }
    default: {  // big
      SafeArray a(VT_I4, 0, 100000 + rng() % 1000);
      return Variant(std::move(a));
    }
  }
}

TEST_F(ServerE2E, HundredsOfMalformedVariantsGiveErrorsOrResult15AndTheServerKeepsServing) {
  Recorder rec;
  AnyTransportProxy tr(*client, [&](int o, int n, int id) {
    std::lock_guard l(rec.lock);
    rec.states.push_back({o, n, id});
  });
  tr.SetProps(Link());
  tr.SetConnected(true);
  ASSERT_TRUE(Eventually([&] { return rec.States() >= 1; }, std::chrono::milliseconds(10000)));
  const std::int32_t id = rec.states[0][2];
  AnyMasterProxy m(*client, [&](const Variant& r) {
    std::lock_guard l(rec.lock);
    rec.replies.push_back(r);
  });
  m.SetProps(MasterProps());
  m.SetTransportID(id);

  // A fixed seed makes every run send the same sequence.
  std::mt19937 rng(20261211);
  int errors = 0;
  for (int i = 0; i < 300; ++i) {
    const Variant v = Junk(rng);
    try {
      // i % 5 rotates over the five entry points. Cases 3 and 4 use fresh proxies that are
      // released at the end of their scope.
      switch (i % 5) {
        case 0:
          m.AddTask(v);
          break;
        case 1:
          m.AddInplaceTask(v, 100);
          break;
        case 2:
          tr.AddTask(v);
          break;
        case 3: {
          AnyMasterProxy fresh(*client);
          fresh.SetProps(v);
          break;
        }
        default: {
          AnyTransportProxy fresh(*client);
          fresh.SetProps(v);
          fresh.SetConnected(true);
          break;
        }
      }
    } catch (const RemoteError&) {
      ++errors;
    }
  }
  EXPECT_GT(errors, 0);
  // Every reply that came is a well-formed reply array; the refused requests carry 15.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(rec.lock);
    return !rec.replies.empty();
  }));
  {
    std::lock_guard l(rec.lock);
    for (const Variant& r : rec.replies) {
      // Each reply is a six-element array. Its result is either mbcWrongType or a code no greater
      // than mbcWrongArchTime.
      ASSERT_TRUE(r.IsArray());
      ASSERT_EQ(r.Array().Size(), 6u);
      const int result = r.Array().At(riResult).ToInt32();
      EXPECT_TRUE(result == mbcWrongType || result <= mbcWrongArchTime) << result;
    }
  }
  // A proper read after all the junk shows the same master still works.
  const Variant good = m.AddInplaceTask(Read(99, 0, 2), 2000);
  EXPECT_EQ(good.Array().At(riResult), Variant(std::int32_t{mbcOK}));
}

}  // namespace
}  // namespace tarvo

// The factory's hold on links: shares given back when their object is gone, one open per port
// however many ask at once, closes that hold up no other link, and a teardown that stops every
// worker before freeing what they work on.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "server/core/ServerFactory.h"
#include "server/core/testing/Eventually.h"
#include "server/core/testing/FakeWorkers.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::FakeAnyTransport;
using testing::FakeLinkScript;
using testing::FakeMaker;
using testing::FakeMaster;
using testing::LinkProps;
using testing::MasterProps;

// Replies of one master as {QID, answer length}.
class ReplyLog {
 public:
  void Add(const Variant& reply) {
    std::lock_guard l(lock_);
    got_.push_back(
        {reply.Array().At(0).ToInt32(), static_cast<int>(reply.Array().At(1).Array().Count())});
  }
  std::vector<std::pair<std::int32_t, int>> Get() {
    std::lock_guard l(lock_);
    return got_;
  }
  std::size_t Size() { return Get().size(); }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::int32_t, int>> got_;
};

std::shared_ptr<FakeAnyTransport> Open(TServerFactory& factory, const std::string& port) {
  auto obj = std::make_shared<FakeAnyTransport>(factory);
  factory.RegAnyTransportObj(obj);
  factory.CreateTransport(obj, LinkProps(ttRS232, port));
  return obj;
}

std::shared_ptr<FakeMaster> Master(TServerFactory& factory, std::int32_t transportID,
                                   ReplyLog& log) {
  const std::int32_t id = factory.CreateMaster(
      MasterProps(), [&log](const Variant& r) { log.Add(r); }, nullptr);
  auto m = std::static_pointer_cast<FakeMaster>(factory.GetMaster(id));
  m->SetTransportID(transportID);
  return m;
}

// Polls the link of `m` one request at a time: true when every one was answered in time.
bool Poll(FakeMaster& m, ReplyLog& log, int count) {
  for (int q = 0; q < count; ++q) {
    const std::size_t before = log.Size();
    m.Send(q, {static_cast<std::uint8_t>(q)});
    if (!Eventually([&] { return log.Size() > before; })) return false;
  }
  return true;
}

// An object released before the factory got to open or share its link: whatever the factory took
// for it is given back at once, so the port is not held until the process ends.
struct EarlyReleaseCase {
  const char* name;
  bool otherHolder;      // another object holds the port already: the late one would share it
  bool whileConnecting;  // released while the port is being opened, not while queued
};

TEST(FactoryLinks, ObjectReleasedBeforeItsLinkIsReadyHoldsNothing) {
  const EarlyReleaseCase cases[] = {
      {"QueuedToOpen", false, false},
      {"QueuedToShare", true, false},
      {"WhileConnecting", false, true},
  };
  for (const EarlyReleaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLinkScript script;
    FakeMaker maker(script);
    TServerFactory factory(maker);
    std::shared_ptr<FakeAnyTransport> holder, blocker;
    if (c.otherHolder) {
      holder = Open(factory, "COM1");
      ASSERT_EQ(holder->State(0).first, stOpen);
    }
    script.SetConnectGate(false);
    if (!c.whileConnecting) blocker = Open(factory, "COM0");  // keeps the factory busy
    auto late = Open(factory, "COM1");
    ASSERT_TRUE(script.WaitFor([&] { return script.inConnect == 1; }));
    late->Release();
    script.SetConnectGate(true);
    ASSERT_TRUE(factory.WaitIdle(5000));
    EXPECT_EQ(late->StateCount(), 0u);  // a released object is told nothing

    if (holder) holder->Disconnect();
    if (blocker) blocker->Disconnect();
    ASSERT_TRUE(factory.WaitIdle(5000));
    EXPECT_EQ(factory.TransportCount(), 0);
    std::lock_guard l(script.lock);
    EXPECT_EQ(script.disconnects, script.connects);
    EXPECT_EQ(script.alive, 0);
  }
}

// A link that fails hands its reason, as its log line gave it, to every object it concerns
// before their closed state is raised: an open refused by the link, an open whose properties
// raise, and a link lost after it was open, to each object that shared it.
TEST(FactoryLinks, AFailedOrLostLinkTellsItsObjectsWhyBeforeTheClosedState) {
  FakeLinkScript script;
  FakeMaker maker(script);
  TServerFactory factory(maker);

  script.connectOk = false;
  script.connectError = "Cannot open /dev/ttyS8: No such file or directory; COM9 is /dev/ttyS8";
  auto refused = Open(factory, "COM9");
  EXPECT_EQ(refused->State(0).first, stClosed);
  EXPECT_EQ(refused->ErrorAtState(0), script.connectError);

  // Element 1 is no port name: the fake's SetProps raises before any connect.
  auto bad = std::make_shared<FakeAnyTransport>(factory);
  factory.RegAnyTransportObj(bad);
  const Variant notAName(SafeArray::Of(VT_VARIANT, {Variant(1)}));
  factory.CreateTransport(bad,
                          Variant(SafeArray::Of(VT_VARIANT, {Variant(int(ttRS232)), notAName})));
  EXPECT_EQ(bad->State(0).first, stClosed);
  EXPECT_NE(bad->ErrorAtState(0), "");

  script.connectOk = true;
  script.connectError.clear();
  auto first = Open(factory, "COM1");
  ASSERT_EQ(first->State(0).first, stOpen);
  EXPECT_EQ(first->ErrorAtState(0), "");
  auto second = Open(factory, "COM1");  // a share of the same link
  ASSERT_EQ(second->State(0).first, stOpen);

  const std::int32_t id = first->State(0).second;
  factory.GetTransport(id)->AddErrLogTask("the adapter was unplugged");
  factory.SetTransportState(id, stClosed);
  EXPECT_EQ(first->State(1).first, stClosed);
  EXPECT_EQ(first->ErrorAtState(1), "the adapter was unplugged");
  EXPECT_EQ(second->State(1).first, stClosed);
  EXPECT_EQ(second->ErrorAtState(1), "the adapter was unplugged");
  ASSERT_TRUE(factory.WaitIdle(5000));
}

// The factory's thread and an in-place caller open the same port at the same moment, in either
// order: the second waits for the first and shares its link instead of failing on the port.
TEST(FactoryLinks, TwoOpenersOfOnePortAtOnceShareOneLink) {
  for (bool inplaceFirst : {false, true}) {
    SCOPED_TRACE(inplaceFirst ? "in-place first" : "queued first");
    FakeLinkScript script;
    script.exclusive = true;
    FakeMaker maker(script);
    TServerFactory factory(maker);
    script.SetConnectGate(false);
    auto inplace = [&] { return factory.CreateTransportInplace(LinkProps(ttRS232, "COM1")); };
    std::future<std::int32_t> direct;
    std::shared_ptr<FakeAnyTransport> obj;
    if (inplaceFirst)
      direct = std::async(std::launch::async, inplace);
    else
      obj = Open(factory, "COM1");
    ASSERT_TRUE(script.WaitFor([&] { return script.inConnect == 1; }));
    if (inplaceFirst)
      obj = Open(factory, "COM1");
    else
      direct = std::async(std::launch::async, inplace);
    // Unserialised, the second opener reaches the port too: give it the time to.
    script.WaitFor([&] { return script.inConnect == 2; }, 300);
    script.SetConnectGate(true);

    const auto state = obj->State(0);
    EXPECT_EQ(state.first, stOpen);
    EXPECT_NE(state.second, kNoID);
    EXPECT_EQ(direct.get(), state.second);
    ASSERT_TRUE(factory.WaitIdle(5000));
    EXPECT_EQ(factory.TransportCount(), 1);
    std::lock_guard l(script.lock);
    EXPECT_EQ(script.connects, 1);
    EXPECT_EQ(script.refused, 0);
  }
}

// A link whose exchange cannot be cut short is closing: masters of other links still find their
// transports and keep polling at their pace meanwhile.
TEST(FactoryLinks, ClosingALinkDoesNotHoldUpTheOthers) {
  FakeLinkScript script;
  script.gatedLink = "COM1";
  FakeMaker maker(script);
  TServerFactory factory(maker);
  struct OpenTheGate {  // also when an assertion ends the test early, before the factory goes
    FakeLinkScript& s;
    ~OpenTheGate() { s.SetGate(true); }
  } openAtEnd{script};

  auto a = Open(factory, "COM1");
  auto b = Open(factory, "COM2");
  ReplyLog logA, logB;
  auto ma = Master(factory, a->State(0).second, logA);
  auto mb = Master(factory, b->State(0).second, logB);
  script.SetGate(false);
  ma->Send(1, {1});
  ASSERT_TRUE(script.WaitFor([&] { return script.inRunTask == 1; }));
  auto trA = factory.GetTransport(a->State(0).second);
  a->Disconnect();  // the last share: the link closes once its exchange ends
  ASSERT_TRUE(Eventually([&] { return trA->Closing(); }));

  EXPECT_TRUE(Poll(*mb, logB, 20));
  EXPECT_FALSE(factory.WaitIdle(0));  // the close of COM1 is still waiting
  script.SetGate(true);
  ASSERT_TRUE(factory.WaitIdle(5000));
  EXPECT_EQ(factory.TransportCount(), 1);
  ASSERT_TRUE(Eventually([&] { return logA.Size() == 1; }));  // answered in full
  EXPECT_EQ(logA.Get(), (std::vector<std::pair<std::int32_t, int>>{{1, 1}}));
}

// Releasing a link in a long receive ends the receive at its next wait rather than after the
// answer delay; the request gets its "no answer" reply and the other link polls on.
TEST(FactoryLinks, ReleaseEndsALongReceiveAtOnce) {
  FakeLinkScript script;
  script.answerDelayMs["COM1"] = 60'000;
  FakeMaker maker(script);
  TServerFactory factory(maker);
  auto a = Open(factory, "COM1");
  auto b = Open(factory, "COM2");
  ReplyLog logA, logB;
  auto ma = Master(factory, a->State(0).second, logA);
  auto mb = Master(factory, b->State(0).second, logB);
  ma->Send(1, {1, 2});
  ASSERT_TRUE(script.WaitFor([&] { return script.inRunTask == 1; }));

  const auto start = std::chrono::steady_clock::now();
  a->Disconnect();
  EXPECT_TRUE(Poll(*mb, logB, 10));
  ASSERT_TRUE(factory.WaitIdle(10'000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // the delay is 60 s
  EXPECT_EQ(factory.TransportCount(), 1);
  ASSERT_TRUE(Eventually([&] { return logA.Size() == 1; }));
  EXPECT_EQ(logA.Get(), (std::vector<std::pair<std::int32_t, int>>{{1, 0}}));
  std::lock_guard l(script.lock);
  EXPECT_EQ(script.disconnects, 1);
}

// The factory goes while a link is in a long receive with requests queued behind it, and a
// client still holds the link and the master: every worker is stopped before the tasks they hold
// are freed (AddressSanitizer sees any use after), and nothing waits out the answer delay.
TEST(FactoryTeardown, StopsEveryWorkerBeforeFreeingTheirTasks) {
  FakeLinkScript script;
  script.answerDelayMs["COM1"] = 60'000;
  FakeMaker maker(script);
  ReplyLog log;
  auto factory = std::make_unique<TServerFactory>(maker);
  auto obj = Open(*factory, "COM1");
  const std::int32_t trID = obj->State(0).second;
  std::shared_ptr<FakeMaster> master = Master(*factory, trID, log);
  std::shared_ptr<TBaseTransport> link = factory->GetTransport(trID);
  master->Send(1, {1});
  ASSERT_TRUE(script.WaitFor([&] { return script.inRunTask == 1; }));
  master->Send(2, {2});
  master->Send(3, {3});
  ASSERT_TRUE(Eventually([&] { return factory->GarbageCount() == 3; }));

  const auto start = std::chrono::steady_clock::now();
  factory.reset();
  EXPECT_TRUE(link->Closing());
  link.reset();
  master.reset();
  obj.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  std::lock_guard l(script.lock);
  EXPECT_EQ(script.alive, 0);
  EXPECT_EQ(script.inRunTask, 0);
}

}  // namespace
}  // namespace tarvo

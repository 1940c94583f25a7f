// The automation class Monitor on a private bus, reached through its client proxy as tarvoctl
// reaches it: frames of the server's hub arrive as events in order, filtered by port; the object
// costs the links nothing once stopped, released or abandoned by a client that left the bus; a
// sink that cannot keep up loses frames, and is told how many, instead of holding up a link.

#include "server/core/Monitor.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "platform/automation/Client.h"
#include "platform/automation/testing/PrivateBus.h"
#include "platform/variant/OleDate.h"
#include "server/core/LogKeeper.h"
#include "server/core/testing/Eventually.h"
#include "server/typelib/AnyProxies.h"

namespace tarvo {
namespace {

using automation::AutomationClient;
using automation::BusSpec;
using automation::RemoteError;
using testing::Eventually;
using typelib::MonitorProxy;

struct Seen {
  std::mutex lock;
  std::vector<MonitorProxy::Frame> frames;
  std::uint64_t dropped = 0;
  std::size_t Frames() {
    std::lock_guard l(lock);
    return frames.size();
  }
  std::uint64_t Total() {
    std::lock_guard l(lock);
    return frames.size() + dropped;
  }
};

// A frame of link id on port whose first byte is seq.
void Publish(std::int32_t id, const std::string& port, std::uint8_t seq,
             std::int32_t direction = kLogDirectionOut) {
  const std::uint8_t bytes[] = {seq, 3, 0, 0, 0, 2};
  TrafficHub().Publish(id, port, port, direction, true, bytes, sizeof bytes);
}

class MonitorTest : public ::testing::Test {
 protected:
  // capacity 0: the class as the server registers it.
  void StartServer(std::size_t capacity = 0) {
    server = std::make_unique<automation::AutomationServer>(BusSpec::Parse(bus.Address()));
    if (capacity == 0) {
      RegisterMonitorClass(*server);
    } else {
      server->RegisterClass(typelib::kMonitorClass, [capacity](const automation::CallContext&) {
        return std::make_shared<TMonitor>(TrafficHub(), nullptr, capacity);
      });
    }
    server->Start();
    client = AutomationClient::Connect(BusSpec::Parse(bus.Address()));
  }
  void TearDown() override {
    client.reset();
    server.reset();
    EXPECT_FALSE(TrafficHub().Listening());
  }
  std::unique_ptr<MonitorProxy> Monitor(Seen& seen) {
    return std::make_unique<MonitorProxy>(
        *client,
        [&seen](const MonitorProxy::Frame& f) {
          std::lock_guard l(seen.lock);
          seen.frames.push_back(f);
        },
        [&seen](std::uint32_t n) {
          std::lock_guard l(seen.lock);
          seen.dropped += n;
        });
  }

  automation::testing::PrivateBus bus;
  std::unique_ptr<automation::AutomationServer> server;
  std::shared_ptr<AutomationClient> client;
};

TEST_F(MonitorTest, FramesArriveAsEventsInOrderWithEveryField) {
  StartServer();
  Seen seen;
  auto m = Monitor(seen);
  EXPECT_FALSE(TrafficHub().Listening());  // created, not started: no cost yet
  m->Start("");
  EXPECT_TRUE(TrafficHub().Listening());
  const double before = LocalOleNow();
  Publish(4, "/dev/pts/7", 1);
  TrafficHub().Publish(4, "/dev/pts/7", "/dev/pts/7", kLogDirectionIn, false, nullptr, 0);
  for (std::uint8_t k = 2; k < 50; ++k) Publish(k % 2 ? 4 : 5, "/dev/pts/7", k);
  ASSERT_TRUE(Eventually([&] { return seen.Frames() == 50; }));
  std::lock_guard l(seen.lock);
  const MonitorProxy::Frame& f = seen.frames[0];
  EXPECT_EQ(f.transportID, 4);
  EXPECT_EQ(f.port, "/dev/pts/7");
  EXPECT_EQ(f.direction, kLogDirectionOut);
  EXPECT_TRUE(f.result);
  EXPECT_EQ(f.bytes, (std::vector<std::uint8_t>{1, 3, 0, 0, 0, 2}));
  EXPECT_GE(f.time, before);
  EXPECT_LT(f.time - before, 1.0);  // an OLE date: days
  EXPECT_EQ(seen.frames[1].direction, kLogDirectionIn);
  EXPECT_FALSE(seen.frames[1].result);
  EXPECT_TRUE(seen.frames[1].bytes.empty());
  for (std::size_t k = 2; k < 50; ++k) EXPECT_EQ(seen.frames[k].bytes[0], k);
  EXPECT_EQ(seen.dropped, 0u);
}

TEST_F(MonitorTest, APortFilterKeepsTheOtherLinksOut) {
  StartServer();
  Seen mine, all;
  auto m = Monitor(mine);
  auto a = Monitor(all);
  m->Start("/dev/pts/2");
  a->Start("");
  Publish(1, "/dev/pts/1", 1);
  Publish(2, "/dev/pts/2", 2);
  Publish(1, "/dev/pts/1", 3);
  ASSERT_TRUE(Eventually([&] { return all.Frames() == 3; }));
  ASSERT_TRUE(Eventually([&] { return mine.Frames() == 1; }));
  {
    std::lock_guard l(mine.lock);
    EXPECT_EQ(mine.frames[0].transportID, 2);
  }
  // A second Start changes the port.
  m->Start("/dev/pts/1");
  Publish(2, "/dev/pts/2", 4);
  Publish(1, "/dev/pts/1", 5);
  ASSERT_TRUE(Eventually([&] { return all.Frames() == 5; }));
  ASSERT_TRUE(Eventually([&] { return mine.Frames() == 2; }));
  std::lock_guard l(mine.lock);
  EXPECT_EQ(mine.frames[1].bytes[0], 5);
}

TEST_F(MonitorTest, RefusesAPortNameItCannotUseAndAStartWithoutASink) {
  StartServer();
  Seen seen;
  auto m = Monitor(seen);
  try {
    m->Start("ttyUSB0");
    ADD_FAILURE() << "a name that is no port was taken";
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("no port name"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(TrafficHub().Listening());
  auto bare = client->CreateObject(typelib::kMonitorClass);  // no Advise
  try {
    bare->Call(typelib::kIMonitor, "Start", "s", {Variant("")}, "");
    ADD_FAILURE() << "started without a sink";
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("Advise"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(TrafficHub().Listening());
}

// A listener stops costing the links as soon as it goes: by Stop, by Release, by Unadvise, or
// by its client leaving the bus without a word.
TEST_F(MonitorTest, EveryWayOfGoingEndsTheCostAtOnce) {
  StartServer();
  Seen seen;
  auto m = Monitor(seen);
  m->Start("");
  ASSERT_TRUE(TrafficHub().Listening());
  m->Stop();
  EXPECT_FALSE(TrafficHub().Listening());

  m->Start("");
  m.reset();  // Release
  EXPECT_TRUE(Eventually([] { return !TrafficHub().Listening(); }));

  m = Monitor(seen);
  m->Start("");
  m->Object().Unadvise();
  Publish(1, "/dev/pts/1", 1);  // the first frame without a sink ends the listening
  EXPECT_TRUE(Eventually([] { return !TrafficHub().Listening(); }));
  m.reset();

  auto other = AutomationClient::Connect(BusSpec::Parse(bus.Address()));
  auto gone = std::make_unique<MonitorProxy>(*other, [](const MonitorProxy::Frame&) {});
  gone->Start("");
  ASSERT_TRUE(TrafficHub().Listening());
  gone->Object().Abandon();
  gone.reset();
  other.reset();  // the client's connection closes: the bus reports its departure
  EXPECT_TRUE(Eventually([] { return !TrafficHub().Listening(); }));
}

// The sink's client is stuck while a link sends a burst: the link's frames all go through at
// once, the monitor's queue (one frame here) overflows, and the sink later gets the frames that
// were kept, in order, and OnDropped for the rest, so that nothing is lost uncounted.
TEST_F(MonitorTest, ASinkThatCannotKeepUpLosesCountedFramesAndHoldsNoLinkUp) {
  StartServer(1);
  std::mutex gateLock;
  std::condition_variable gateChanged;
  bool gateOpen = false;
  client->SetEventDispatcher([&](std::function<void()> work) {
    std::unique_lock l(gateLock);
    gateChanged.wait(l, [&] { return gateOpen; });
    l.unlock();
    work();
  });
  Seen seen;
  auto m = Monitor(seen);
  m->Start("");
  constexpr int kBurst = 2000;
  for (int k = 0; k < kBurst; ++k) {
    const std::uint8_t seq[] = {static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)};
    TrafficHub().Publish(1, "/dev/pts/1", "/dev/pts/1", kLogDirectionOut, true, seq, 2);
  }
  {
    std::lock_guard l(gateLock);
    gateOpen = true;
  }
  gateChanged.notify_all();
  ASSERT_TRUE(Eventually([&] { return seen.Total() == kBurst; }, std::chrono::seconds(20)))
      << seen.Total();
  const std::uint32_t dropped = m->GetDropped();  // not under the lock the events take
  std::lock_guard l(seen.lock);
  EXPECT_GT(seen.dropped, 0u);
  EXPECT_EQ(dropped, seen.dropped);
  auto seq = [](const MonitorProxy::Frame& f) { return f.bytes[0] << 8 | f.bytes[1]; };
  for (std::size_t k = 1; k < seen.frames.size(); ++k)
    EXPECT_LT(seq(seen.frames[k - 1]), seq(seen.frames[k]));  // in order, none twice
}

}  // namespace
}  // namespace tarvo

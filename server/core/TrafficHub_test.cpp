// The traffic hub: what reaches a listener, in which order, through which port filter; a full
// queue that drops and counts instead of waiting; listeners that leave; and the frame records of
// a link, which feed the hub whether or not the log is kept.

#include "server/core/TrafficHub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/core/LogKeeper.h"
#include "server/core/testing/Eventually.h"
#include "server/core/testing/FakeWorkers.h"

namespace tarvo {
namespace {

using testing::FakeLinkScript;
using testing::FakeMaker;
using testing::FakeTransport;

std::shared_ptr<TTrafficListener> Listener(std::size_t capacity = 64,
                                           std::vector<std::string> names = {}) {
  return std::make_shared<TTrafficListener>(capacity, std::move(names));
}

void Publish(TTrafficHub& hub, std::int32_t id, std::vector<std::uint8_t> bytes,
             const std::string& port = "COM1", const std::string& device = "/dev/ttyS0") {
  hub.Publish(id, port, device, kLogDirectionOut, true, bytes.data(),
              static_cast<std::int32_t>(bytes.size()));
}

// What the listener holds now, waiting at most a few seconds for the first of it.
std::vector<TTrafficItem> Take(TTrafficListener& l) {
  std::vector<TTrafficItem> items;
  EXPECT_TRUE(l.Take(items, 5000));
  return items;
}

// Subscribes for the life of the object, as a monitor does between Start and Stop.
struct Subscription {
  Subscription(TTrafficHub& h, std::shared_ptr<TTrafficListener> l) : hub(h), listener(l) {
    hub.Subscribe(listener);
  }
  ~Subscription() { hub.Unsubscribe(listener); }
  TTrafficHub& hub;
  std::shared_ptr<TTrafficListener> listener;
};

TEST(TrafficHub, ListensOnlyWhileSomeoneIsSubscribed) {
  TTrafficHub hub;
  EXPECT_FALSE(hub.Listening());
  Publish(hub, 1, {1, 3});  // nobody to take it: nothing happens
  auto a = Listener(), b = Listener();
  hub.Subscribe(a);
  hub.Subscribe(b);
  EXPECT_TRUE(hub.Listening());
  EXPECT_EQ(hub.ListenerCount(), 2u);
  hub.Unsubscribe(a);
  EXPECT_TRUE(hub.Listening());
  hub.Unsubscribe(b);
  EXPECT_FALSE(hub.Listening());
  hub.Unsubscribe(b);  // twice: no harm
  EXPECT_EQ(hub.ListenerCount(), 0u);
}

TEST(TrafficHub, EveryListenerGetsTheFramesInOrderWithTheirFields) {
  TTrafficHub hub;
  Subscription a(hub, Listener()), b(hub, Listener());
  const double before = LocalOleNow();
  hub.Publish(7, "COM2", "/dev/pts/9", kLogDirectionOut, true,
              std::vector<std::uint8_t>{1, 3, 0, 0, 0, 2}.data(), 6);
  hub.Publish(7, "COM2", "/dev/pts/9", kLogDirectionIn, false, std::vector<std::uint8_t>{}.data(),
              0);
  for (auto* s : {&a, &b}) {
    const std::vector<TTrafficItem> items = Take(*s->listener);
    ASSERT_EQ(items.size(), 2u);
    const TTrafficFrame& out = *items[0].Frame;
    EXPECT_EQ(out.TransportID, 7);
    EXPECT_EQ(out.Port, "COM2");
    EXPECT_EQ(out.Device, "/dev/pts/9");
    EXPECT_EQ(out.Direction, kLogDirectionOut);
    EXPECT_TRUE(out.Result);
    EXPECT_EQ(out.Bytes, (std::vector<std::uint8_t>{1, 3, 0, 0, 0, 2}));
    EXPECT_GE(out.DateStamp, before);
    EXPECT_EQ(items[1].Frame->Direction, kLogDirectionIn);
    EXPECT_FALSE(items[1].Frame->Result);
    EXPECT_TRUE(items[1].Frame->Bytes.empty());
  }
}

TEST(TrafficHub, APortFilterMatchesTheNameTheClientsGaveOrTheDevice) {
  const struct {
    std::vector<std::string> names;
    const char* port;
    const char* device;
    bool wanted;
  } cases[] = {
      {{}, "COM1", "/dev/ttyS0", true},                                  // every link
      {{"COM1", "/dev/ttyS0"}, "COM1", "/dev/ttyS0", true},              // by name
      {{"/dev/ttyS0"}, "COM1", "/dev/ttyS0", true},                      // COM1 found by its device
      {{"COM1", "/dev/ttyUSB3"}, "/dev/ttyUSB3", "/dev/ttyUSB3", true},  // COM1 maps there
      {{"COM2", "/dev/ttyS1"}, "COM1", "/dev/ttyS0", false},
      {{"/dev/ttyS1"}, "/dev/ttyS1x", "/dev/ttyS1x", false},
      {{""}, "COM1", "", false},  // an empty device never matches a name
  };
  for (const auto& c : cases) {
    TTrafficFrame f;
    f.Port = c.port;
    f.Device = c.device;
    EXPECT_EQ(TTrafficListener(4, c.names).Wants(f), c.wanted) << c.port;
  }
  TTrafficHub hub;
  Subscription mine(hub, Listener(64, {"COM2", "/dev/pts/2"})), all(hub, Listener());
  Publish(hub, 1, {1}, "COM1", "/dev/pts/1");
  Publish(hub, 2, {2}, "/dev/pts/2", "/dev/pts/2");
  std::vector<TTrafficItem> items = Take(*mine.listener);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Frame->TransportID, 2);
  EXPECT_EQ(Take(*all.listener).size(), 2u);
}

TEST(TrafficHub, AFullQueueDropsCountsAndReportsWhereTheLossIs) {
  TTrafficHub hub;
  Subscription s(hub, Listener(4));
  for (std::uint8_t k = 0; k < 10; ++k) Publish(hub, 1, {k});  // nobody takes: never waits
  EXPECT_EQ(s.listener->Dropped(), 6u);
  std::vector<TTrafficItem> items = Take(*s.listener);
  ASSERT_EQ(items.size(), 5u);
  for (std::uint8_t k = 0; k < 4; ++k) EXPECT_EQ(items[k].Frame->Bytes[0], k);
  EXPECT_EQ(items[4].Frame, nullptr);  // the first four, then the loss of the next six
  EXPECT_EQ(items[4].Dropped, 6u);
  Publish(hub, 1, {42});
  items = Take(*s.listener);
  ASSERT_EQ(items.size(), 1u);  // the loss was told once
  EXPECT_EQ(items[0].Frame->Bytes[0], 42);
  EXPECT_EQ(s.listener->Dropped(), 6u);  // the total stays
}

TEST(TrafficHub, AnUnsubscribedListenerIsOfferedNothingMore) {
  TTrafficHub hub;
  auto gone = Listener(1);
  hub.Subscribe(gone);
  Publish(hub, 1, {1});  // fills its queue
  hub.Unsubscribe(gone);
  for (int k = 0; k < 5; ++k) Publish(hub, 1, {2});
  EXPECT_EQ(gone->Dropped(), 0u);  // a frame offered to a full queue would count here
}

TEST(TrafficHub, CloseEndsATakeThatWaits) {
  auto l = Listener();
  std::thread taker([&] {
    std::vector<TTrafficItem> items;
    EXPECT_FALSE(l->Take(items));
  });
  l->Close();
  taker.join();
  l->Offer(std::make_shared<TTrafficFrame>());  // after Close: ignored
  std::vector<TTrafficItem> items;
  EXPECT_FALSE(l->Take(items));
}

// Links publish from their own threads while a listener takes at its own pace: each link's
// frames arrive in the order it sent them, and every frame is either delivered or counted lost.
TEST(TrafficHub, ManyLinksAndASlowListenerLoseNothingUncounted) {
  TTrafficHub hub;
  auto l = Listener(16);
  hub.Subscribe(l);
  constexpr int kLinks = 3, kFrames = 3000;
  std::vector<std::thread> links;
  for (int id = 0; id < kLinks; ++id)
    links.emplace_back([&hub, id] {
      for (int k = 0; k < kFrames; ++k)
        Publish(hub, id, {static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)});
    });
  std::atomic<std::uint64_t> delivered{0}, reported{0};
  int last[kLinks] = {-1, -1, -1};
  std::thread taker([&] {
    std::vector<TTrafficItem> items;
    while (l->Take(items)) {
      for (const TTrafficItem& item : items) {
        if (!item.Frame) {
          reported += item.Dropped;
          continue;
        }
        const int k = item.Frame->Bytes[0] << 8 | item.Frame->Bytes[1];
        EXPECT_GT(k, last[item.Frame->TransportID]);
        last[item.Frame->TransportID] = k;
        ++delivered;
      }
      std::this_thread::yield();  // a slow reader
    }
  });
  for (auto& t : links) t.join();
  // Whatever is still queued is taken before the close: wait until the queue has drained.
  EXPECT_TRUE(testing::Eventually([&] { return delivered + reported >= kLinks * kFrames; }));
  l->Close();
  taker.join();
  hub.Unsubscribe(l);
  EXPECT_EQ(delivered + reported, std::uint64_t{kLinks} * kFrames);
  EXPECT_EQ(reported, l->Dropped());
}

// A link's frame records reach the server's hub as the log gets them: each frame sent, each
// answer or its absence, never a link's own service frames; with the log switched off too.
TEST(TrafficHub, ALinksFrameRecordsFeedTheServersHub) {
  TLogKeeper keeper({.LogDir = "", .NoDebugMessages = true, .KeepLog = false, .Now = {}});
  FakeLinkScript script;
  FakeMaker maker(script);
  TServerFactory factory(maker);
  FakeTransport tr(factory, ttRS232, script);
  auto l = Listener();
  Subscription s(TrafficHub(), l);
  TBaseTransportTask task;
  task.Buf[0] = 1;
  task.Buf[1] = 3;
  task.Bufsize = 2;
  tr.AddLogTask(task, kLogDirectionOut, true);
  tr.AddLogTask(task, kLogDirectionIn, false);  // no answer: the request's bytes are not shown
  task.Bufsize = 100000;                        // a record never reads past its buffer
  tr.AddLogTask(task, kLogDirectionIn, true);
  task.TaskType = ttService;
  tr.AddLogTask(task, kLogDirectionOut, true);
  const std::vector<TTrafficItem> items = Take(*l);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Frame->TransportID, tr.GetID());
  EXPECT_EQ(items[0].Frame->Bytes, (std::vector<std::uint8_t>{1, 3}));
  EXPECT_EQ(items[0].Frame->Direction, kLogDirectionOut);
  EXPECT_TRUE(items[1].Frame->Bytes.empty());
  EXPECT_FALSE(items[1].Frame->Result);
  EXPECT_EQ(items[2].Frame->Bytes.size(), static_cast<std::size_t>(kTaskBufSize));
}

}  // namespace
}  // namespace tarvo

#include "platform/events/EventChannel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarvo::events {
namespace {

using Sender = EventSender<int>;
using Receiver = EventReceiver<int>;

struct Log {
  std::vector<std::string> lines;
  void Listen(Receiver& r, const std::string& name) {
    r.OnReceive = [this, name](const int& m) { lines.push_back(name + ":" + std::to_string(m)); };
  }
};

TEST(EventChannel, DeliversInAscendingGroupOrderThenSubscriptionOrder) {
  Sender s;
  Receiver a(5), b(1), c(5), d(-2);
  Log log;
  log.Listen(a, "a");
  log.Listen(b, "b");
  log.Listen(c, "c");
  log.Listen(d, "d");
  for (Receiver* r : {&a, &b, &c, &d}) r->Attach(&s);
  s.Transmit(7);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"d:7", "b:7", "a:7", "c:7"}));
  // Changing a group re-sorts.
  log.lines.clear();
  a.SetGroup(0);
  s.Transmit(1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"d:1", "a:1", "b:1", "c:1"}));
}

TEST(EventChannel, SnapshotSkipsRemovedAndIgnoresAddedDuringDelivery) {
  Sender s;
  Receiver first(1), second(2), late(0);
  auto third = std::make_unique<Receiver>(3);
  Log log;
  log.Listen(second, "second");
  log.Listen(*third, "third");
  log.Listen(late, "late");
  first.OnReceive = [&](const int&) {
    third.reset();      // destroyed during delivery: skipped, no dangling call
    second.Detach();    // removed during delivery: skipped
    late.Attach(&s);    // added during delivery: not in this delivery's snapshot
  };
  first.Attach(&s);
  second.Attach(&s);
  third->Attach(&s);
  s.Transmit(1);
  EXPECT_TRUE(log.lines.empty());
  s.Transmit(2);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"late:2"}));
}

TEST(EventChannel, EitherEndMayGoFirstEvenInsideADelivery) {
  // The source goes first: receivers are detached and may still raise (nothing happens).
  auto s = std::make_unique<Sender>();
  Receiver r;
  r.Attach(s.get());
  s.reset();
  EXPECT_EQ(r.Source(), nullptr);
  r.Raise(3);
  // A receiver goes first: the source forgets it.
  Sender s2;
  {
    Receiver gone;
    gone.Attach(&s2);
    EXPECT_EQ(s2.SubscriberCount(), 1u);
  }
  EXPECT_EQ(s2.SubscriberCount(), 0u);
  s2.Transmit(1);
  // A subscriber destroys the source while it transmits: later subscribers are not called.
  auto s3 = std::make_unique<Sender>();
  Receiver killer(0), after(1);
  bool afterCalled = false;
  killer.OnReceive = [&](const int&) { s3.reset(); };
  after.OnReceive = [&](const int&) { afterCalled = true; };
  killer.Attach(s3.get());
  after.Attach(s3.get());
  s3->Transmit(1);
  EXPECT_FALSE(afterCalled);
  EXPECT_EQ(after.Source(), nullptr);
}

TEST(EventChannel, SubscriberTalksBackThroughTheSourceInsideADelivery) {
  Sender s;
  Receiver r;
  std::vector<int> seen;
  s.OnEvent = [&](const int& m) {
    seen.push_back(-m);
    if (m == 3) s.Transmit(4);  // a state request answered at once
  };
  r.OnReceive = [&](const int& m) {
    seen.push_back(m);
    if (m == 1) r.Raise(3);
  };
  r.Attach(&s);
  s.Transmit(1);
  EXPECT_EQ(seen, (std::vector<int>{1, -3, 4}));
}

}  // namespace
}  // namespace tarvo::events

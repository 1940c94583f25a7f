/*
 * Checks that every clock chooses among events in the same way: the first set event in argument
 * order wins, an auto-reset event is consumed only when it is the one returned, and a manual-reset
 * event stays set. Each table case runs against SystemClock and against a FakeClock through gtest
 * value parameters. A second suite covers the third event slot and checks that setting it wakes a
 * blocked waiter. The last tests need real time: a cross-thread wake-up, a time-out, and Sleep
 * measured against the tick counters.
 */
#include "platform/sync/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "platform/sync/FakeClock.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// Which event a wait takes when some are already set, for every clock.
struct PickCase {
  // Each case gives how both events start, whether the second slot is passed as null, the expected
  // result, and whether each event must still be set afterwards. For example, in
  // BothAutoFirstWinsSecondKept both auto-reset events start set, Object0 comes back, a is
  // consumed and b stays set.
  const char* name;
  bool aManual, aSet;
  bool bManual, bSet;
  bool bNull;
  WaitResult expected;
  bool aSetAfter, bSetAfter;
};

constexpr WaitResult k0 = WaitResult::Object0;
constexpr WaitResult k1 = WaitResult::Object1;
constexpr WaitResult kTo = WaitResult::Timeout;

const PickCase kPickCases[] = {
    {"NoneSet", false, false, false, false, false, kTo, false, false},
    {"BothAutoFirstWinsSecondKept", false, true, false, true, false, k0, false, true},
    {"OnlySecondAuto", false, false, false, true, false, k1, false, false},
    {"FirstManualStaysSet", true, true, false, true, false, k0, true, true},
    {"SecondManualStaysSet", false, false, true, true, false, k1, false, true},
    {"SecondNullFirstSet", false, true, false, false, true, k0, false, false},
    {"SecondNullNoneSet", false, false, false, false, true, kTo, false, false},
};

struct ClockKind {
  const char* name;
  Clock& (*get)();
};

// One fake clock serves every test in the process. These tests never advance it, because a poll or
// an already-set event needs no time to pass.
Clock& Fake() {
  static FakeClock clock(1'000);
  return clock;
}

const ClockKind kClocks[] = {{"System", &SystemClock}, {"Fake", &Fake}};

void PrintTo(const PickCase& c, std::ostream* os) {
  *os << c.name;
}
void PrintTo(const ClockKind& k, std::ostream* os) {
  *os << k.name;
}

class ClockPickTest : public testing::TestWithParam<std::tuple<ClockKind, PickCase>> {};

TEST_P(ClockPickTest, TakesFirstSetInArgumentOrderAndConsumesOnlyIt) {
  const auto& [kind, c] = GetParam();
  // A poll, and a long wait that must not block when an event is already set.
  for (uint32_t timeout : {0u, kInfinite}) {
    // A case that expects Timeout would block forever under kInfinite, so it runs only as a poll.
    if (c.expected == WaitResult::Timeout && timeout != 0) continue;
    SCOPED_TRACE(timeout);
    // The events are made fresh for each timeout, so what the poll consumed does not change how
    // the infinite wait starts.
    Event a(c.aManual, c.aSet);
    Event b(c.bManual, c.bSet);
    EXPECT_EQ(kind.get().Wait(&a, c.bNull ? nullptr : &b, timeout), c.expected);
    EXPECT_EQ(a.IsSet(), c.aSetAfter);
    EXPECT_EQ(b.IsSet(), c.bSetAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(Clock, ClockPickTest,
                         testing::Combine(testing::ValuesIn(kClocks),
                                          testing::ValuesIn(kPickCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// The third event of a wait: taken after the other two, and it wakes a blocked waiter.
struct ThirdCase {
  const char* name;
  bool aSet, bSet, cSet;
  WaitResult expected;
};

const ThirdCase kThirdCases[] = {
    {"OnlyThird", false, false, true, WaitResult::Object2},
    {"SecondBeforeThird", false, true, true, k1},
    {"FirstBeforeThird", true, false, true, k0},
    {"NoneSet", false, false, false, kTo},
};

class ClockThirdTest : public testing::TestWithParam<ClockKind> {};

TEST_P(ClockThirdTest, ThirdEventComesLastAndWakesAWaiter) {
  Clock& clock = GetParam().get();
  for (const ThirdCase& c : kThirdCases) {
    SCOPED_TRACE(c.name);
    Event a(false, c.aSet), b(false, c.bSet), cEvent(false, c.cSet);
    EXPECT_EQ(clock.Wait(&a, &b, &cEvent, 0), c.expected);
    // The third event stays set unless it was the one taken. For example, in FirstBeforeThird a
    // wins and cEvent keeps its signal.
    EXPECT_EQ(cEvent.IsSet(), c.cSet && c.expected != WaitResult::Object2);
  }
  // With the second slot empty, as an abortable wait with no abort signal uses it.
  Event a(false), c(false);
  auto waiter =
      std::async(std::launch::async, [&] { return clock.Wait(&a, nullptr, &c, kInfinite); });
  // The fake clock reports when the waiter is enlisted. With the real clock a short sleep has to
  // do. If Set still comes first, the auto-reset event stays signalled and the wait takes it at
  // once, so the outcome is the same.
  if (auto* fake = dynamic_cast<FakeClock*>(&clock))
    ASSERT_TRUE(fake->WaitForWaiters(1));
  else
    std::this_thread::sleep_for(20ms);
  c.Set();
  // A bounded wait turns a missed wake-up into a test failure instead of a hung test.
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), WaitResult::Object2);
  // Set hands an auto-reset event straight to the blocked waiter, so nothing is left set
  // afterwards.
  EXPECT_FALSE(c.IsSet());
}

INSTANTIATE_TEST_SUITE_P(Clock, ClockThirdTest, testing::ValuesIn(kClocks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemClockTest, SetWakesARealTimeWaiterOnTheSecondEvent) {
  Event a(/*manualReset=*/false);
  Event b(/*manualReset=*/false);
  auto waiter = std::async(std::launch::async, [&] { return SystemClock().Wait(&a, &b, 10'000); });
  std::this_thread::sleep_for(20ms);
  b.Set();
  EXPECT_EQ(waiter.get(), WaitResult::Object1);
  EXPECT_FALSE(b.IsSet());
  EXPECT_FALSE(a.IsSet());
}

TEST(SystemClockTest, TwoEventWaitTimesOutInRealTime) {
  // a is manual-reset but starts unset, so only the deadline can end this wait.
  Event a(/*manualReset=*/true);
  Event b(/*manualReset=*/false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SystemClock().Wait(&a, &b, 50), WaitResult::Timeout);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 50ms);
  EXPECT_LT(elapsed, 5s);
}

TEST(SystemClockTest, SleepAndTicksFollowRealTime) {
  const uint64_t startMs = SystemClock().NowMs();
  const uint32_t startTick = GetTickCount();
  // Ticks are read after NowMs, so their unsigned difference is a small count of elapsed
  // milliseconds even if the 32-bit tick has wrapped. For example, a NowMs of 2^32 + 5 casts to 5.
  EXPECT_LT(static_cast<uint32_t>(startTick - static_cast<uint32_t>(startMs)), 5'000u)
      << "ticks and NowMs share one time base";
  SystemClock().Sleep(30);
  const uint64_t elapsedMs = SystemClock().NowMs() - startMs;
  EXPECT_GE(elapsedMs, 29u);  // whole milliseconds may round the start up
  EXPECT_LT(elapsedMs, 5'000u);
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - startTick), 29u);
}

}  // namespace
}  // namespace tarvo

/*
 * Makes timed waits deterministic. Wait and Sleep both go through Block, which takes a set event
 * at once if it can; otherwise it enlists a Waiter with the events and records the waiter's fake
 * deadline in blocked_. A waiter is then freed either by an event's Set through WaitList, or by
 * Advance, which moves nowMs_ and times out every waiter whose deadline has passed. All of this
 * state is guarded by the same SyncMutex the events use, so a test can call WaitForWaiters before
 * Advance to know a worker really is blocked.
 */
#include "platform/sync/FakeClock.h"

#include <algorithm>
#include <cassert>
#include <chrono>

#include "platform/sync/WaitList.h"

namespace tarvo {

FakeClock::FakeClock(uint64_t startMs) : nowMs_(startMs) {}

uint32_t FakeClock::TickCount() {
  return static_cast<uint32_t>(NowMs());
}

uint64_t FakeClock::NowMs() {
  std::lock_guard lock(detail::SyncMutex());
  return nowMs_;
}

WaitResult FakeClock::Wait(Event* a, Event* b, Event* c, uint32_t timeoutMs) {
  assert(a != nullptr);
  return Block(a, b, c, timeoutMs);
}

void FakeClock::Sleep(uint32_t ms) {
  // With no events, TryAcquire finds nothing and Enlist registers nothing, so only Advance can
  // release this waiter. A Sleep of 0 returns at once.
  if (ms != 0) Block(nullptr, nullptr, nullptr, ms);
}

WaitResult FakeClock::Block(Event* a, Event* b, Event* c, uint32_t timeoutMs) {
  std::unique_lock lock(detail::SyncMutex());
  if (auto acquired = detail::WaitList::TryAcquire(a, b, c)) return *acquired;
  if (timeoutMs == 0) return WaitResult::Timeout;

  detail::Waiter w;
  w.events[0] = a;
  w.events[1] = b;
  w.events[2] = c;
  detail::WaitList::Enlist(w);
  // The deadline is in fake time. For example, at nowMs_ 1000 a timeout of 250 gives 1250, which
  // Advance(250) reaches.
  blocked_.push_back({&w, timeoutMs == kInfinite ? kNever : nowMs_ + timeoutMs});
  // Wakes WaitForWaiters, which counts the entry that was just pushed.
  blockedChanged_.notify_all();
  w.wake.wait(lock, [&w] { return w.result.has_value(); });
  // The entry stays until its own thread runs again. Advance skips it in the meantime because its
  // result is already set.
  std::erase_if(blocked_, [&w](const Timed& t) { return t.waiter == &w; });
  return *w.result;
}

void FakeClock::Advance(uint32_t ms) {
  std::lock_guard lock(detail::SyncMutex());
  nowMs_ += ms;
  for (const Timed& t : blocked_) {
    // Reaching the deadline exactly releases the waiter. kNever is never reached.
    if (!t.waiter->result && t.deadline <= nowMs_) {
      detail::WaitList::Release(*t.waiter, WaitResult::Timeout);
    }
  }
}

size_t FakeClock::Waiters() const {
  std::lock_guard lock(detail::SyncMutex());
  return PendingLocked();
}

bool FakeClock::WaitForWaiters(size_t n, uint32_t realTimeoutMs) {
  std::unique_lock lock(detail::SyncMutex());
  return blockedChanged_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                  [&] { return PendingLocked() >= n; });
}

// A released waiter stays in blocked_ until it runs again, but no longer counts: a test that
// steps a worker must not mistake the old wait for the next one.
size_t FakeClock::PendingLocked() const {
  return static_cast<size_t>(std::count_if(blocked_.begin(), blocked_.end(),
                                           [](const Timed& t) { return !t.waiter->result; }));
}

}  // namespace tarvo

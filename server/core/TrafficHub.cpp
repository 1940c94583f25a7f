/*
 * Publish builds one immutable frame and hands the same shared pointer to every listener whose
 * filter matches. Each listener queues it under its own lock, or counts it lost when its queue is
 * full. Take then empties the queue in one go, adding a single loss report at the end.
 */
#include "server/core/TrafficHub.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "server/core/LogKeeper.h"

namespace tarvo {

// constinit with the constexpr constructor makes this static initialisation, so no start-up order
// can reach the hub before it exists.
constinit TTrafficHub detail::gServerTrafficHub;

// TTrafficListener

TTrafficListener::TTrafficListener(std::size_t capacity, std::vector<std::string> names)
    : FCapacity(std::max<std::size_t>(capacity, 1)), FNames(std::move(names)) {}

// A frame matches on Port, or on a non-empty Device; names {"/dev/ttyS0"} match Port "COM1" with
// Device "/dev/ttyS0".
bool TTrafficListener::Wants(const TTrafficFrame& frame) const {
  if (FNames.empty()) return true;
  return std::any_of(FNames.begin(), FNames.end(), [&](const std::string& name) {
    return name == frame.Port || (!frame.Device.empty() && name == frame.Device);
  });
}

void TTrafficListener::Offer(std::shared_ptr<const TTrafficFrame> frame) {
  {
    std::lock_guard l(FLock);
    if (FClosed) return;
    if (FQueue.size() >= FCapacity) {
      // The report saturates instead of wrapping to zero, while the 64-bit total keeps counting.
      // With capacity 4 and 10 offers, 4 are queued and 6 are pending.
      if (FPendingDrops != UINT32_MAX) ++FPendingDrops;
      ++FDropped;
      return;  // the taker is awake already: the queue is not empty
    }
    FQueue.push_back({std::move(frame), 0});
  }
  // Notifying after the lock is released means the woken taker does not block straight away on
  // FLock.
  FChanged.notify_one();
}

bool TTrafficListener::Take(std::vector<TTrafficItem>& out, std::uint32_t timeoutMs) {
  out.clear();
  std::unique_lock l(FLock);
  const auto ready = [this] { return FClosed || !FQueue.empty() || FPendingDrops != 0; };
  // On timeout, wait_for returns false, and out is already cleared.
  if (timeoutMs == kNoTimeLimit)
    FChanged.wait(l, ready);
  else if (!FChanged.wait_for(l, std::chrono::milliseconds(timeoutMs), ready))
    return true;
  if (FClosed) return false;
  out.assign(std::make_move_iterator(FQueue.begin()), std::make_move_iterator(FQueue.end()));
  FQueue.clear();
  // Every loss happened while the queue was full, so the report belongs after the frames queued.
  if (FPendingDrops != 0) {
    out.push_back({nullptr, FPendingDrops});
    FPendingDrops = 0;
  }
  return true;
}

void TTrafficListener::Close() {
  {
    std::lock_guard l(FLock);
    FClosed = true;
    FQueue.clear();
  }
  FChanged.notify_all();
}

std::uint64_t TTrafficListener::Dropped() const {
  std::lock_guard l(FLock);
  return FDropped;
}

// TTrafficHub

void TTrafficHub::Subscribe(std::shared_ptr<TTrafficListener> listener) {
  // A null listener is ignored.
  if (!listener) return;
  std::lock_guard l(FLock);
  FListeners.push_back(std::move(listener));
  // The atomic mirrors the vector's size, so Listening reads it without taking FLock.
  FListenerCount.store(FListeners.size(), std::memory_order_relaxed);
}

void TTrafficHub::Unsubscribe(const std::shared_ptr<TTrafficListener>& listener) {
  std::lock_guard l(FLock);
  // Removing a listener that is not subscribed changes nothing.
  std::erase(FListeners, listener);
  FListenerCount.store(FListeners.size(), std::memory_order_relaxed);
}

void TTrafficHub::Publish(std::int32_t transportID, const std::string& port,
                          const std::string& device, std::int32_t direction, bool result,
                          const std::uint8_t* bytes, std::int32_t count) {
  const double stamp = LocalOleNow();
  std::shared_ptr<TTrafficFrame> frame;
  std::lock_guard l(FLock);
  for (const std::shared_ptr<TTrafficListener>& listener : FListeners) {
    // The frame is built only once a listener exists, and is shared by all of them.
    if (!frame) {
      frame = std::make_shared<TTrafficFrame>();
      frame->DateStamp = stamp;
      frame->TransportID = transportID;
      frame->Port = port;
      frame->Device = device;
      frame->Direction = direction;
      frame->Result = result;
      // Null bytes or a count of zero or less leave Bytes empty.
      if (bytes != nullptr && count > 0) frame->Bytes.assign(bytes, bytes + count);
    }
    // Offer runs under the hub's lock, which Unsubscribe also takes, so after Unsubscribe returns
    // that listener is offered nothing.
    if (listener->Wants(*frame)) listener->Offer(frame);
  }
}

}  // namespace tarvo

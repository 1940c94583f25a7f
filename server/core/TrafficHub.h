#pragma once
// The traffic monitor's hub: every frame a link sends or receives is offered to the listeners
// that watch the links, each through a bounded queue of its own. While nobody listens, the frame
// path pays one atomic load and nothing else: no copy, no lock, no formatting.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo {

// One frame as a link saw it.
struct TTrafficFrame {
  double DateStamp = 0;  // OLE date-time, local time of the server
  std::int32_t TransportID = 0;
  std::string Port;            // the port as the link's clients named it ("COM1", "/dev/ttyUSB0")
  std::string Device;          // the device that name resolves to: what identifies the link
  std::int32_t Direction = 0;  // kLogDirectionIn / kLogDirectionOut
  bool Result = false;         // false: the exchange failed (no answer) and Bytes is empty
  std::vector<std::uint8_t> Bytes;
};

// What a listener takes out of its queue: a frame, or the report of frames lost at this point
// of the stream because the queue was full.
struct TTrafficItem {
  std::shared_ptr<const TTrafficFrame> Frame;  // null: a loss report
  std::uint32_t Dropped = 0;                   // with a null Frame: how many were lost
};

// One listener's queue: the hub offers frames from the links' threads and never waits; the
// listener takes them on its own thread at its own pace. A full queue drops the new frame and
// counts it, so a slow listener loses frames instead of slowing a line.
class TTrafficListener {
 public:
  // names: the ports to watch (a frame matches when its Port or Device is one of them); empty:
  // every link.
  TTrafficListener(std::size_t capacity, std::vector<std::string> names);

  bool Wants(const TTrafficFrame& frame) const;
  void Offer(std::shared_ptr<const TTrafficFrame> frame);
  // Waits until something is queued or lost, or the listener is closed, then moves everything
  // queued to out (replacing its contents) in order, and the report of the frames lost since
  // the last Take after them: a frame is lost only while the queue is full, so every loss comes
  // after the frames queued and before any frame offered later. False once closed; what was
  // queued then is dropped. After timeoutMs it returns true with out empty.
  bool Take(std::vector<TTrafficItem>& out, std::uint32_t timeoutMs = kNoTimeLimit);
  static constexpr std::uint32_t kNoTimeLimit = 0xFFFFFFFF;
  void Close();
  // Frames lost to a full queue since the listener was made.
  std::uint64_t Dropped() const;

 private:
  const std::size_t FCapacity;
  const std::vector<std::string> FNames;

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TTrafficItem> FQueue;  // guarded by FLock, as are the three below
  std::uint32_t FPendingDrops = 0;  // lost since the last Take
  std::uint64_t FDropped = 0;
  bool FClosed = false;
};

class TTrafficHub {
 public:
  constexpr TTrafficHub() = default;
  TTrafficHub(const TTrafficHub&) = delete;
  TTrafficHub& operator=(const TTrafficHub&) = delete;

  // The frame path's whole cost while nobody listens.
  bool Listening() const noexcept { return FListenerCount.load(std::memory_order_relaxed) != 0; }

  void Subscribe(std::shared_ptr<TTrafficListener> listener);
  // Once it returns the listener is offered nothing more, and when it was the last one the frame
  // path is back to its single load.
  void Unsubscribe(const std::shared_ptr<TTrafficListener>& listener);
  std::size_t ListenerCount() const { return FListenerCount.load(std::memory_order_relaxed); }

  // Copies the frame once for all the listeners that want it (count bytes from bytes; a negative
  // count is none). The time stamp is taken here.
  void Publish(std::int32_t transportID, const std::string& port, const std::string& device,
               std::int32_t direction, bool result, const std::uint8_t* bytes, std::int32_t count);

 private:
  std::atomic<std::size_t> FListenerCount{0};
  std::mutex FLock;
  std::vector<std::shared_ptr<TTrafficListener>> FListeners;  // guarded by FLock
};

namespace detail {
extern TTrafficHub gServerTrafficHub;
}  // namespace detail

// The server's hub, which every link feeds. Constant-initialised, so that reaching it costs no
// guard check and no call.
inline TTrafficHub& TrafficHub() noexcept {
  return detail::gServerTrafficHub;
}

// How many frames a monitoring listener's queue holds before it drops.
inline constexpr std::size_t kTrafficQueueCapacity = 2048;

}  // namespace tarvo

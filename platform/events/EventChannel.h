#pragma once
// A synchronous publish/subscribe channel between one source and its subscribers, on one
// thread. The source transmits to every subscriber in ascending group order over a snapshot of
// the subscriber list; a subscriber removed while a message is delivered is skipped; a
// subscriber talks back by raising an event on its source. Either end may be destroyed first
// (even inside a delivery): the other end is detached and nothing dangles.

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace tarvo::events {

template <typename Message>
class EventReceiver;

template <typename Message>
class EventSender {
 public:
  using Handler = std::function<void(const Message&)>;

  EventSender() = default;
  EventSender(const EventSender&) = delete;
  EventSender& operator=(const EventSender&) = delete;
  ~EventSender() {
    *alive_ = false;
    for (EventReceiver<Message>* r : subscribers_) r->source_ = nullptr;
  }

  // What subscribers raise on the source.
  Handler OnEvent;

  // Delivers the message to every subscriber, ascending by group (subscription order within a
  // group), over the list as it was when the call began.
  void Transmit(const Message& message) {
    const std::vector<EventReceiver<Message>*> snapshot = subscribers_;
    const std::shared_ptr<bool> alive = alive_;
    for (EventReceiver<Message>* r : snapshot) {
      if (!*alive) return;  // a subscriber destroyed the source
      if (std::find(subscribers_.begin(), subscribers_.end(), r) == subscribers_.end()) continue;
      if (r->OnReceive) r->OnReceive(message);
    }
  }

  // An event raised back on the source by a subscriber (or anyone holding the source).
  void Raise(const Message& message) {
    if (OnEvent) OnEvent(message);
  }

  std::size_t SubscriberCount() const { return subscribers_.size(); }
  bool HasSubscriber(const EventReceiver<Message>* r) const {
    return std::find(subscribers_.begin(), subscribers_.end(), r) != subscribers_.end();
  }

 private:
  friend class EventReceiver<Message>;

  void Insert(EventReceiver<Message>* r) {
    auto at = std::upper_bound(
        subscribers_.begin(), subscribers_.end(), r->Group(),
        [](int group, const EventReceiver<Message>* x) { return group < x->Group(); });
    subscribers_.insert(at, r);
  }
  void Remove(EventReceiver<Message>* r) {
    subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), r),
                       subscribers_.end());
  }

  std::vector<EventReceiver<Message>*> subscribers_;  // sorted by group
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

template <typename Message>
class EventReceiver {
 public:
  using Handler = std::function<void(const Message&)>;

  explicit EventReceiver(int group = 0) : group_(group) {}
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver() { Detach(); }

  // What the source transmits.
  Handler OnReceive;

  // Subscribes to a source (leaving the previous one); nullptr only leaves.
  void Attach(EventSender<Message>* source) {
    if (source == source_) return;
    Detach();
    source_ = source;
    if (source_) source_->Insert(this);
  }
  void Detach() {
    if (source_) source_->Remove(this);
    source_ = nullptr;
  }
  EventSender<Message>* Source() const { return source_; }

  int Group() const { return group_; }
  void SetGroup(int group) {
    EventSender<Message>* source = source_;
    Detach();
    group_ = group;
    Attach(source);
  }

  // Talks back: the source's OnEvent handler gets the message. Nothing without a source.
  void Raise(const Message& message) {
    if (source_) source_->Raise(message);
  }

 private:
  friend class EventSender<Message>;
  EventSender<Message>* source_ = nullptr;
  int group_;
};

}  // namespace tarvo::events

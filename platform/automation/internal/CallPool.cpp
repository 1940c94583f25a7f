#include "platform/automation/internal/CallPool.h"

#include <algorithm>

namespace tarvo::automation {

CallPool::CallPool(unsigned minThreads, unsigned maxThreads)
    : min_(std::max(1u, minThreads)), max_(std::max(min_, maxThreads)) {}

CallPool::~CallPool() {
  Stop();
}

void CallPool::Start() {
  std::lock_guard lock(m_);
  while (threads_.size() < min_) Spawn();
}

void CallPool::Post(std::function<void()> job) {
  std::lock_guard lock(m_);
  if (stop_) return;
  q_.push_back(std::move(job));
  if (idle_ < q_.size() && threads_.size() < max_) Spawn();
  cv_.notify_one();
}

void CallPool::Stop() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  for (std::thread& t : threads_)
    if (t.joinable()) t.detach();
  threads_.clear();
}

void CallPool::Spawn() {
  ++idle_;
  threads_.emplace_back([this] { Run(); });
}

void CallPool::Run() {
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !q_.empty(); });
    if (q_.empty()) break;  // stopping and drained
    std::function<void()> job = std::move(q_.front());
    q_.pop_front();
    --idle_;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job reports its own errors to its caller; nothing may end a pool thread.
    }
    // Gone before the lock is taken again: a job holds bus messages, whose release takes the
    // bus library's lock, which the bus thread holds while it posts here.
    job = nullptr;
    lock.lock();
    ++idle_;
  }
}

}  // namespace tarvo::automation

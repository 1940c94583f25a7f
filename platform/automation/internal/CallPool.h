#pragma once
// The server's threads: they grow while every one of them is busy, because an in-place call
// waits inside the pool and must not starve the calls of other clients.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::automation {

class CallPool {
 public:
  CallPool(unsigned minThreads, unsigned maxThreads);
  ~CallPool();  // Stop
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  void Start();
  // Queues a job; dropped once the pool is stopping.
  void Post(std::function<void()> job);
  // Carries out what is queued, then ends the threads.
  void Stop();

 private:
  void Spawn();  // m_ held
  void Run();

  const unsigned min_, max_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stop_ = false;
};

}  // namespace tarvo::automation

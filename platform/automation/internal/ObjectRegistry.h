#pragma once
// The server's objects by path: each with its queue of calls, carried out one at a time in the
// order they arrived, and the owners seen leaving the bus.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/automation/internal/CallPool.h"

namespace tarvo::automation {

class AutomationObject;

class ObjectRegistry : public std::enable_shared_from_this<ObjectRegistry> {
 public:
  explicit ObjectRegistry(std::shared_ptr<CallPool> pool) : pool_(std::move(pool)) {}

  // Adds a live object; true when its owner has already left, so it is to be released at once.
  bool Add(const std::string& path, const std::string& owner,
           std::shared_ptr<AutomationObject> obj);
  // Runs job after the object's earlier jobs; false when the object is unknown or released.
  bool Enqueue(const std::string& path, std::function<void()> job);
  // The object while it is not released.
  std::shared_ptr<AutomationObject> Live(const std::string& path) const;
  // Marks the object released and returns it; null when it is unknown or released already.
  std::shared_ptr<AutomationObject> MarkReleased(const std::string& path);
  // Drops a released object; jobs still queued find it gone and answer so themselves.
  void Forget(const std::string& path);
  // Notes that an owner left; the paths of the objects it still holds.
  std::vector<std::string> OwnerGone(const std::string& owner);
  std::vector<std::string> LivePaths() const;
  std::size_t LiveCount() const;

 private:
  struct Entry {
    std::shared_ptr<AutomationObject> obj;
    std::string owner;
    std::deque<std::function<void()>> jobs;
    bool running = false;
    bool released = false;
  };
  void RunJobs(const std::string& path);

  // Remembered departures, bounded: a creation still on its way when its owner left.
  static constexpr std::size_t kDepartedKept = 4096;

  std::shared_ptr<CallPool> pool_;
  mutable std::mutex lock_;
  std::unordered_map<std::string, Entry> objects_;
  std::set<std::string> departed_;
  std::deque<std::string> departedOrder_;
  std::size_t liveCount_ = 0;
};

}  // namespace tarvo::automation

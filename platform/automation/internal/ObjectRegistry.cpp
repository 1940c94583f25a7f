/*
 * Keeps one entry per object path, holding its queue of jobs and its flags. The running flag lets
 * at most one RunJobs per path sit on the pool, so an object's jobs run one after another in
 * arrival order. A release takes two steps: MarkReleased shuts out new jobs and lookups, and
 * Forget drops the entry, or only the object while jobs remain, leaving RunJobs to erase the entry
 * when its queue drains. Departed owners are kept in arrival order, up to kDepartedKept, so that
 * Add can spot an owner that left before its object was added.
 */
#include "platform/automation/internal/ObjectRegistry.h"

namespace tarvo::automation {

bool ObjectRegistry::Add(const std::string& path, const std::string& owner,
                         std::shared_ptr<AutomationObject> obj) {
  std::lock_guard l(lock_);
  Entry& e = objects_[path];
  e.obj = std::move(obj);
  e.owner = owner;
  ++liveCount_;
  return departed_.count(owner) != 0;
}

bool ObjectRegistry::Enqueue(const std::string& path, std::function<void()> job) {
  std::lock_guard l(lock_);
  auto it = objects_.find(path);
  if (it == objects_.end() || it->second.released) return false;
  it->second.jobs.push_back(std::move(job));
  // Posts a runner only when none is active; later jobs join the queue the running one is
  // draining.
  if (!it->second.running) {
    it->second.running = true;
    std::weak_ptr<ObjectRegistry> weak = weak_from_this();
    pool_->Post([weak, path] {
      if (auto registry = weak.lock()) registry->RunJobs(path);
    });
  }
  return true;
}

void ObjectRegistry::RunJobs(const std::string& path) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard l(lock_);
      auto it = objects_.find(path);
      if (it == objects_.end()) return;
      if (it->second.jobs.empty()) {
        // A released entry whose queue has drained is erased here; Forget left it in place because
        // jobs were still waiting.
        if (it->second.released)
          objects_.erase(it);
        else
          it->second.running = false;
        return;
      }
      job = std::move(it->second.jobs.front());
      it->second.jobs.pop_front();
    }
    // Run without the lock, so a job may enqueue on the same path, as Release does through
    // RequestRelease, without a deadlock.
    job();
  }
}

std::shared_ptr<AutomationObject> ObjectRegistry::Live(const std::string& path) const {
  std::lock_guard l(lock_);
  auto it = objects_.find(path);
  if (it == objects_.end() || it->second.released) return nullptr;
  return it->second.obj;
}

std::shared_ptr<AutomationObject> ObjectRegistry::MarkReleased(const std::string& path) {
  std::lock_guard l(lock_);
  auto it = objects_.find(path);
  if (it == objects_.end() || it->second.released) return nullptr;
  it->second.released = true;
  // liveCount_ counts entries not yet released, so LiveCount drops at MarkReleased, not at Forget.
  --liveCount_;
  return it->second.obj;
}

void ObjectRegistry::Forget(const std::string& path) {
  std::lock_guard l(lock_);
  auto it = objects_.find(path);
  if (it == objects_.end()) return;
  // With jobs still queued, only the object is dropped; each of those jobs then finds it missing
  // and answers by itself.
  if (it->second.jobs.empty())
    objects_.erase(it);
  else
    it->second.obj.reset();
}

std::vector<std::string> ObjectRegistry::OwnerGone(const std::string& owner) {
  std::vector<std::string> paths;
  std::lock_guard l(lock_);
  if (departed_.insert(owner).second) {
    departedOrder_.push_back(owner);
    // The 4097th distinct departure evicts the oldest one, which Add then no longer recognises.
    if (departedOrder_.size() > kDepartedKept) {
      departed_.erase(departedOrder_.front());
      departedOrder_.pop_front();
    }
  }
  for (auto& [path, e] : objects_)
    if (!e.released && e.obj && e.owner == owner) paths.push_back(path);
  return paths;
}

std::vector<std::string> ObjectRegistry::LivePaths() const {
  std::vector<std::string> paths;
  std::lock_guard l(lock_);
  for (auto& [path, e] : objects_)
    if (!e.released) paths.push_back(path);
  return paths;
}

std::size_t ObjectRegistry::LiveCount() const {
  std::lock_guard l(lock_);
  return liveCount_;
}

}  // namespace tarvo::automation

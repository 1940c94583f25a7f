/*
 * Runs one worker thread that takes connect, release and free requests from a queue in order. It
 * keeps a reference-counted list of open BitBus channels that objects share. A channel is reused
 * when port path, speed and link type all match, opened otherwise, and closed when its last holder
 * gives it back. The worker writes the outcome into the TBBComMaster's own fields under its locks
 * and raises its connection event, so callers only queue a request and return.
 */
#include "server/bitbus/BBComFactory.h"

#include <algorithm>

#include "server/bitbus/BBComMaster.h"
#include "server/core/LogKeeper.h"

namespace tarvo::bitbus {

TBBComFactory::TBBComFactory(SerialPortMaker maker, Resolver resolve)
    : FMaker(std::move(maker)), FResolve(std::move(resolve)) {
  // FThread is the last member, so every other member is built before the worker starts using
  // them.
  FThread = std::thread([this] { Execute(); });
}

// Stops the worker first, so no request can open a channel afterwards. It then takes the whole
// channel list out under its lock and destroys it outside that lock.
TBBComFactory::~TBBComFactory() {
  {
    std::lock_guard l(FLock);
    FStop = true;
  }
  FCv.notify_all();
  FThread.join();
  std::vector<TChanEntry> chans;
  {
    std::lock_guard l(FChansLock);
    chans.swap(FChans);
  }
  chans.clear();  // each channel stops its thread at once
}

void TBBComFactory::Put(TFacTask t) {
  {
    std::lock_guard l(FLock);
    FTasks.push_back(std::move(t));
  }
  FCv.notify_all();
}

void TBBComFactory::GetChan(std::shared_ptr<TBBComMaster> object, const std::string& port,
                            std::int32_t speed, BBLinkType linkType) {
  Put({std::move(object), fkGet, port, speed, linkType});
}

void TBBComFactory::ReleaseChan(std::shared_ptr<TBBComMaster> object) {
  Put({std::move(object), fkRelease, {}, 0, bbcRS232});
}

void TBBComFactory::FreeChan(std::shared_ptr<TBBComMaster> object) {
  Put({std::move(object), fkFree, {}, 0, bbcRS232});
}

std::size_t TBBComFactory::ChannelCount() {
  std::lock_guard l(FChansLock);
  return FChans.size();
}

void TBBComFactory::WaitIdle() {
  std::unique_lock l(FLock);
  // A request already taken off the queue has FBusy set until it finishes, so it still counts as
  // work.
  FIdleCv.wait(l, [this] { return (FTasks.empty() && !FBusy) || FStop; });
}

void TBBComFactory::Execute() {
  while (true) {
    TFacTask t;
    {
      std::unique_lock l(FLock);
      FCv.wait(l, [this] { return FStop || !FTasks.empty(); });
      // Stop wins over queued work; the requests left in the queue are never run.
      if (FStop) break;
      t = std::move(FTasks.front());
      FTasks.pop_front();
      FBusy = true;
    }
    try {
      Run(t);
    } catch (const std::exception& e) {
      LogDebug(std::string("TBBComFactory.Execute: ") + e.what());
    }
    // Drops the task's hold on the object before reporting idle, so WaitIdle returns only after
    // that reference is gone.
    t = {};
    {
      std::lock_guard l(FLock);
      FBusy = false;
    }
    FIdleCv.notify_all();
  }
  // On stop, the leftover requests are discarded and waiters are woken so WaitIdle cannot hang.
  std::lock_guard l(FLock);
  FTasks.clear();
  FIdleCv.notify_all();
}

void TBBComFactory::Drop(const std::shared_ptr<TBBComMasterChan>& chan) {
  std::shared_ptr<TBBComMasterChan> last;
  {
    std::lock_guard l(FChansLock);
    auto it = std::find_if(FChans.begin(), FChans.end(),
                           [&](const TChanEntry& e) { return e.chan == chan; });
    if (it == FChans.end()) return;
    // Each GetChan that found or opened this channel added one reference. The entry is removed
    // only when the count reaches zero.
    if (--it->refs > 0) return;
    last = std::move(it->chan);
    FChans.erase(it);
  }
  LogAction("Канал BitBus " + last->CPort() + " закрыт");
  last.reset();  // stops its thread and closes the port, outside the list lock
}

void TBBComFactory::Run(TFacTask& t) {
  TBBComMaster& o = *t.object;
  bool outcome = false;
  if (t.kind == fkGet) {
    const std::string path = FResolve ? FResolve(t.port) : t.port;
    std::shared_ptr<TBBComMasterChan> chan;
    {
      std::lock_guard l(FChansLock);
      // Searching and inserting take the list lock separately. Only this worker runs Run, so no
      // duplicate entry can appear between the two.
      for (TChanEntry& e : FChans)
        if (e.chan->CPort() == path && e.chan->CSpeed() == t.speed &&
            e.chan->LinkType() == t.linkType) {
          ++e.refs;
          chan = e.chan;
          break;
        }
    }
    if (!chan) {
      try {
        chan = std::make_shared<TBBComMasterChan>(path, t.linkType, t.speed, FMaker);
        std::lock_guard l(FChansLock);
        FChans.push_back({chan, 1});
        LogAction("Канал BitBus " + path + " открыт (" + std::to_string(t.speed) + " бит/с)");
      } catch (const std::exception& e) {
        // A channel that fails to open is only logged; chan stays null and the object ends up
        // unconnected.
        LogAction("Канал BitBus " + path + " не открыт: " + e.what());
      }
    }
    bool released;
    {
      // FBusy is cleared and the channel stored under the object's lock. FReleased is read under
      // FEvLock, so an object released during the open does not keep the channel.
      std::lock_guard l(o.FLock);
      o.FBusy = false;
      {
        std::lock_guard ev(o.FEvLock);
        released = o.FReleased;
      }
      if (!released) o.FChan = chan;
    }
    // An object released while its channel was being opened gives it back at once.
    if (released && chan) Drop(chan);
    outcome = chan != nullptr && !released;
  } else {
    std::shared_ptr<TBBComMasterChan> chan;
    {
      std::lock_guard l(o.FLock);
      // The object's channel is taken under its lock; its queued tasks are freed and its reference
      // is dropped outside that lock.
      chan = std::move(o.FChan);
      o.FChan.reset();
      o.FBusy = false;
    }
    if (chan) {
      chan->FreeAllTasks(&o, true);
      Drop(chan);
    }
    // A free raises no event. A release falls through with outcome still false, so it reports
    // disconnected.
    if (t.kind == fkFree) return;
  }
  o.RaiseChangeConnected(outcome);
}

}  // namespace tarvo::bitbus

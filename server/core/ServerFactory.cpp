#include "server/core/ServerFactory.h"

#include <algorithm>
#include <chrono>

#include "server/core/LogKeeper.h"
#include "server/core/MasterProps.h"
#include "server/core/ProcessList.h"

namespace tarvo {

namespace {

// The two object lists work alike: items of one object, found by address.
template <class Item, class Obj>
void RemoveItems(std::vector<Item>& list, const Obj* obj, std::vector<Item>& removed) {
  for (auto it = list.begin(); it != list.end();) {
    if (it->Object.get() == obj) {
      removed.push_back(std::move(*it));
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

template <class Item, class Obj>
bool HasItem(const std::vector<Item>& list, const Obj* obj) {
  return std::any_of(list.begin(), list.end(),
                     [obj](const Item& item) { return item.Object.get() == obj; });
}

template <class Item, class Obj>
void SetProcess(std::vector<Item>& list, const Obj* obj, std::uint32_t pid) {
  for (auto& item : list)
    if (item.Object.get() == obj) item.ProcessID = pid;
}

}  // namespace

TServerFactory::TServerFactory(IWorkerMaker& maker, TProcessCheck isRunning)
    : FMaker(maker),
      FIsRunning(isRunning ? std::move(isRunning) : TProcessCheck(IsProcessRunning)) {
  FThread = std::thread([this] { Execute(); });
}

TServerFactory::~TServerFactory() {
  StopClientsTimer();
  FTerminated = true;
  FNewTaskEvent.Set();
  if (FThread.joinable()) FThread.join();
  // Every worker stops before the garbage list goes, also one a client still holds: its thread
  // writes into, and hands back, tasks kept there. Transports first: closing ends the exchange
  // under way at its next wait, and what they hand back still finds its master.
  std::vector<std::shared_ptr<TBaseTransport>> transports;
  std::vector<std::shared_ptr<TBaseMaster>> masters;
  {
    std::lock_guard lock(FWorkersLock);
    for (const auto& w : FAllTransports)
      if (auto tr = w.lock()) transports.push_back(std::move(tr));
    for (const auto& w : FAllMasters)
      if (auto m = w.lock()) masters.push_back(std::move(m));
  }
  for (const auto& tr : transports) tr->Shutdown();
  for (const auto& m : masters) m->Shutdown();
  {
    std::lock_guard lock(FMasterLock);
    FMasterList.clear();
  }
  {
    std::lock_guard lock(FTransportLock);
    FTransportList.clear();
  }
  masters.clear();
  transports.clear();
  std::lock_guard lock(FGarbageLock);
  FGarbage.clear();
}

template <class W>
void TServerFactory::Track(std::vector<std::weak_ptr<W>>& list, const std::shared_ptr<W>& worker) {
  std::lock_guard lock(FWorkersLock);
  std::erase_if(list, [](const std::weak_ptr<W>& w) { return w.expired(); });
  list.push_back(worker);
}

// Queue and loop.

void TServerFactory::Queue(TFactoryTask task) {
  {
    std::lock_guard lock(FQueueLock);
    FTaskList.push_back(std::move(task));
  }
  FNewTaskEvent.Set();
}

void TServerFactory::Execute() {
  for (;;) {
    TFactoryTask task;
    {
      std::unique_lock lock(FQueueLock);
      if (FTaskList.empty()) {
        FBusy = false;
        FIdle.notify_all();
        if (FTerminated) break;
        lock.unlock();
        FNewTaskEvent.Wait(kInfinite);
        continue;
      }
      FNewTaskEvent.Reset();
      task = std::move(FTaskList.front());
      FTaskList.pop_front();
      FBusy = true;
    }
    try {
      RunTask(task);
    } catch (const std::exception& e) {
      LogAction("ServerFactory: Неожиданная ошибка");
      LogDebug(std::string("ServerFactory: ") + e.what());
    }
  }
}

bool TServerFactory::WaitIdle(std::uint32_t timeoutMs) {
  std::unique_lock lock(FQueueLock);
  return FIdle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return FTaskList.empty() && !FBusy; });
}

void TServerFactory::RunTask(TFactoryTask& t) {
  switch (t.TaskType) {
    case ftCreateTransport:
      DoCreateTransport(t);
      break;
    case ftReleaseTransport:
      DoReleaseTransport(t.AID);
      break;
    case ftFreeMaster:
      DoFreeMaster(t.AID);
      break;
    case ftStateChange:
      DoLinkGone(t.AID, t.State);
      break;
    case ftDestroyDelayedTransport:
      DoLinkGone(t.AID, stClosed);
      break;
    case ftDisconectTransport:
      LogDebug("ServerFactory ftDisconectTransport enter");
      if (t.AnyTransport && AnyTransportObjValid(t.AnyTransport.get()))
        t.AnyTransport->RaiseState(stClosed);
      break;
    case ftDestroyAnyTransport:
      if (t.AnyTransport && AnyTransportObjValid(t.AnyTransport.get())) t.AnyTransport->CutOff();
      break;
    case ftDestroyAnyMaster:
      if (t.AnyMaster && AnyMasterObjValid(t.AnyMaster.get())) t.AnyMaster->CutOff();
      break;
  }
}

// Queued operations.

namespace {
TFactoryTask Task(TFactoryTaskType type, std::int32_t id = kNoID) {
  TFactoryTask t;
  t.TaskType = type;
  t.AID = id;
  return t;
}
}  // namespace

void TServerFactory::CreateTransport(std::shared_ptr<IAnyTransportObj> obj, const Variant& props) {
  TFactoryTask t = Task(ftCreateTransport);
  t.TransportType = props.IsArray() ? props.Array().At(0).ToInt32() : props.ToInt32();
  t.Props = props;
  t.AnyTransport = std::move(obj);
  Queue(std::move(t));
}

void TServerFactory::ReleaseTransport(std::int32_t id) {
  Queue(Task(ftReleaseTransport, id));
}

void TServerFactory::FreeMaster(std::int32_t id) {
  Queue(Task(ftFreeMaster, id));
}

void TServerFactory::SetTransportState(std::int32_t id, std::int32_t state) {
  TFactoryTask t = Task(ftStateChange, id);
  t.State = state;
  Queue(std::move(t));
}

void TServerFactory::DisconectTransport(std::shared_ptr<IAnyTransportObj> obj) {
  TFactoryTask t = Task(ftDisconectTransport);
  t.AnyTransport = std::move(obj);
  Queue(std::move(t));
}

void TServerFactory::DestroyDelayedTransport(std::int32_t id) {
  Queue(Task(ftDestroyDelayedTransport, id));
}

void TServerFactory::DestroyAnyTransport(std::shared_ptr<IAnyTransportObj> obj) {
  TFactoryTask t = Task(ftDestroyAnyTransport);
  t.AnyTransport = std::move(obj);
  Queue(std::move(t));
}

void TServerFactory::DestroyAnyMaster(std::shared_ptr<IAnyMasterObj> obj) {
  TFactoryTask t = Task(ftDestroyAnyMaster);
  t.AnyMaster = std::move(obj);
  Queue(std::move(t));
}

// Transports.

std::shared_ptr<TBaseTransport> TServerFactory::ShareTransport(const Variant& props) {
  std::lock_guard lock(FTransportLock);
  for (const auto& tr : FTransportList) {
    if (tr->CompareProps(props)) {
      tr->AddAnyRef();
      return tr;
    }
  }
  return nullptr;
}

bool TServerFactory::SetIDIfValid(IAnyTransportObj* obj, std::int32_t id) {
  // Under the list lock, so that the object is either told before it is unregistered (and gives
  // the ID back itself) or never told (and the factory gives the share back).
  std::lock_guard lock(FObjLock);
  if (!HasItem(FAnyTransportObjList, obj)) return false;
  obj->SetTransportID(id);
  return true;
}

std::shared_ptr<TBaseTransport> TServerFactory::OpenTransport(std::int32_t type,
                                                              const Variant& props,
                                                              IAnyTransportObj* obj, Event* abort,
                                                              bool& told, std::string& why) {
  std::shared_ptr<TBaseTransport> tr = FMaker.NewTransport(type, *this);
  if (!tr) throw TAssertionError("TServerFactory.NewTransport: Result = nil");
  Track(FAllTransports, tr);
  tr->SetProps(props);
  // The object learns the ID first, so that states reported while connecting reach it.
  if (obj) told = SetIDIfValid(obj, tr->GetID());
  // A link that heeds the clients' abort command keeps an abort signal of its own
  // (AbortConnecting): a shared one would reach the exchanges of every other link.
  if (!tr->Connect(abort)) {
    why = tr->LastError();
    return nullptr;
  }
  return tr;
}

std::shared_ptr<TBaseTransport> TServerFactory::ShareOrOpen(std::int32_t type, const Variant& props,
                                                            IAnyTransportObj* obj, Event* abort,
                                                            bool& told, std::string& why) {
  if (std::shared_ptr<TBaseTransport> shared = ShareTransport(props)) return shared;
  // The link is opened outside FTransportLock: a long connect (a modem dialling) must not hold
  // up every master that looks up its transport meanwhile.
  std::shared_ptr<TBaseTransport> tr = OpenTransport(type, props, obj, abort, told, why);
  if (tr) {
    std::lock_guard lock(FTransportLock);
    FTransportList.push_back(tr);
  }
  return tr;
}

std::shared_ptr<TBaseTransport> TServerFactory::DropShare(std::int32_t id) {
  std::shared_ptr<TBaseTransport> gone;
  {
    std::lock_guard lock(FTransportLock);
    for (auto it = FTransportList.rbegin(); it != FTransportList.rend(); ++it) {
      if ((*it)->GetID() != id) continue;
      (*it)->RemofeAnyRef();
      if (!(*it)->AnyRefsLeft()) {
        gone = *it;
        FTransportList.erase(std::next(it).base());
      }
      break;
    }
  }
  if (!gone) return nullptr;
  // Closed outside FTransportLock: the exchange under way may take until its next wait, and
  // every other master looks up its transport meanwhile.
  gone->BeginClose();  // drops what is queued and ends the exchange under way
  gone->Suspend();     // no exchange runs while the link is closed under it
  gone->Disconnect();
  gone->Resume();
  return gone;
}

void TServerFactory::DoCreateTransport(TFactoryTask& t) {
  IAnyTransportObj* obj = t.AnyTransport.get();
  // An object released while its request waited in the queue wants no link.
  if (obj && !AnyTransportObjValid(obj)) return;
  std::shared_ptr<TBaseTransport> tr;
  std::shared_ptr<TBaseTransport> gone;
  bool valid = true;
  bool told = false;
  std::string why;
  {
    std::lock_guard link(FLinkLock);
    // Whatever went wrong, the client link must not stay "opening" for ever.
    auto closeOnError = [&](const std::string& text) {
      if (obj && SetIDIfValid(obj, kNoID)) {
        obj->SetLastError(text);
        obj->RaiseState(stClosed);
        obj->ClearBusy();
      }
    };
    try {
      tr = ShareOrOpen(t.TransportType, t.Props, obj, nullptr, told, why);
    } catch (const std::exception& e) {
      closeOnError(e.what());
      throw;
    } catch (...) {
      closeOnError("");
      throw;
    }
    if (obj) {
      valid = SetIDIfValid(obj, tr ? tr->GetID() : kNoID);
      // Released meanwhile: its share goes back now, unless it learnt the ID and gave that back
      // itself.
      if (!valid && tr && !told) gone = DropShare(tr->GetID());
    }
  }
  if (gone) gone->Shutdown();
  if (!obj || !valid) return;
  if (!tr) {
    obj->SetLastError(why);
    obj->RaiseState(stClosed);
  } else if (!tr->DelayedConnect() || (!told && tr->LinkUp())) {
    // A link that reports its own opening tells its clients while it connects, this one too
    // now that it is bound; one that shares a link already up hears it here. (The link marks
    // itself up before it raises the state, so a client bound meanwhile may hear it twice,
    // never not at all.)
    obj->RaiseState(stOpen);
  }
  obj->ClearBusy();
}

void TServerFactory::DoReleaseTransport(std::int32_t id) {
  LogDebug("ServerFactory ftReleaseTransport enter");
  std::shared_ptr<TBaseTransport> gone;
  {
    std::lock_guard link(FLinkLock);
    gone = DropShare(id);
  }
  // Its thread ends here even if a master still holds the transport.
  if (gone) gone->Shutdown();
  gone.reset();
  LogDebug("ServerFactory ftReleaseTransport leave");
}

std::int32_t TServerFactory::CreateTransportInplace(const Variant& props) {
  const std::int32_t type = props.IsArray() ? props.Array().At(0).ToInt32() : props.ToInt32();
  std::lock_guard link(FLinkLock);
  bool told = false;
  std::string why;
  std::shared_ptr<TBaseTransport> tr = ShareOrOpen(type, props, nullptr, nullptr, told, why);
  return tr ? tr->GetID() : kNoID;
}

std::shared_ptr<TBaseTransport> TServerFactory::GetTransport(std::int32_t id) {
  if (id == kNoID) return nullptr;
  std::lock_guard lock(FTransportLock);
  for (const auto& tr : FTransportList)
    if (tr->GetID() == id) return tr;
  return nullptr;
}

std::shared_ptr<TBaseTransport> TServerFactory::GetTransportByIndex(int index) {
  std::lock_guard lock(FTransportLock);
  if (index < 0 || index >= static_cast<int>(FTransportList.size())) return nullptr;
  return FTransportList[index];
}

int TServerFactory::GetTransportCount() {
  std::lock_guard lock(FTransportLock);
  return static_cast<int>(FTransportList.size());
}

std::vector<std::shared_ptr<IAnyTransportObj>> TServerFactory::ObjectsBoundTo(std::int32_t id) {
  std::vector<std::shared_ptr<IAnyTransportObj>> out;
  std::lock_guard lock(FObjLock);
  for (const TAnyTrListItem& item : FAnyTransportObjList)
    if (item.Object->GetTransportID() == id) out.push_back(item.Object);
  return out;
}

void TServerFactory::DoLinkGone(std::int32_t id, std::int32_t state) {
  const std::shared_ptr<TBaseTransport> tr = GetTransport(id);
  const std::string why = tr ? tr->LastError() : std::string();
  for (const auto& obj : ObjectsBoundTo(id)) {
    obj->SetLastError(why);
    // Unbound first: a client that lets go on hearing the state has no share left to give.
    obj->SetTransportID(kNoID);
    if (state != stClosed) obj->RaiseState(state);
    ReleaseTransport(id);
    DisconectTransport(obj);
  }
}

void TServerFactory::AbortConnection() {
  std::vector<std::shared_ptr<TBaseTransport>> live;
  {
    std::lock_guard lock(FWorkersLock);
    for (const auto& w : FAllTransports)
      if (auto tr = w.lock()) live.push_back(std::move(tr));
  }
  for (const auto& tr : live) tr->AbortConnecting();
}

void TServerFactory::SetTransportStateInplace(std::int32_t id, std::int32_t state) {
  for (const auto& obj : ObjectsBoundTo(id)) obj->RaiseState(state);
}

// Masters.

std::int32_t TServerFactory::CreateMaster(const Variant& props,
                                          TBaseMaster::TExchangeCallback callback,
                                          std::shared_ptr<void> owner) {
  std::lock_guard lock(FMasterLock);
  const std::int32_t type = ReadMasterType(props);
  std::shared_ptr<TBaseMaster> master = FMaker.NewMaster(type, *this);
  if (!master) throw TAssertionError("TServerFactory.NewMaster: Result = nil");
  Track(FAllMasters, master);
  master->SetProps(props);
  FMasterList.push_back(master);
  master->RegCOMObjCallback(std::move(callback), std::move(owner));
  return master->GetID();
}

void TServerFactory::DoFreeMaster(std::int32_t id) {
  LogDebug("ServerFactory ftFreeMaster enter");
  std::shared_ptr<TBaseMaster> gone;
  {
    std::lock_guard lock(FMasterLock);
    for (auto it = FMasterList.rbegin(); it != FMasterList.rend(); ++it) {
      if ((*it)->GetID() != id) continue;
      gone = *it;
      FMasterList.erase(std::next(it).base());
      break;
    }
  }
  if (gone) {
    gone->CancelAllTasks();
    gone->Shutdown();  // its thread ends here even if its object still holds it
  }
  gone.reset();
  LogDebug("ServerFactory ftFreeMaster leave");
}

std::shared_ptr<TBaseMaster> TServerFactory::GetMaster(std::int32_t id) {
  if (id == kNoID) return nullptr;
  std::lock_guard lock(FMasterLock);
  for (const auto& m : FMasterList)
    if (m->GetID() == id) return m;
  return nullptr;
}

int TServerFactory::MasterCount() {
  std::lock_guard lock(FMasterLock);
  return static_cast<int>(FMasterList.size());
}

std::shared_ptr<TBaseMaster> TServerFactory::GetMasterByIndex(int index) {
  std::lock_guard lock(FMasterLock);
  if (index < 0 || index >= static_cast<int>(FMasterList.size())) return nullptr;
  return FMasterList[index];
}

// Garbage list.

TBaseTransportTask* TServerFactory::AddToGarbage(std::unique_ptr<TBaseTransportTask> task) {
  TBaseTransportTask* raw = task.get();
  std::lock_guard lock(FGarbageLock);
  FGarbage.emplace(raw, std::move(task));
  return raw;
}

void TServerFactory::DestroyGarbage(TBaseTransportTask* task) {
  if (!task) return;
  std::unique_ptr<TBaseTransportTask> owned;
  {
    std::lock_guard lock(FGarbageLock);
    auto it = FGarbage.find(task);
    if (it == FGarbage.end()) return;
    owned = std::move(it->second);
    FGarbage.erase(it);
  }
}

std::size_t TServerFactory::GarbageCount() {
  std::lock_guard lock(FGarbageLock);
  return FGarbage.size();
}

// Client objects.

void TServerFactory::RegAnyTransportObj(std::shared_ptr<IAnyTransportObj> obj) {
  std::lock_guard lock(FObjLock);
  FAnyTransportObjList.push_back({std::move(obj), 0});
}

void TServerFactory::UnregAnyTransportObj(const IAnyTransportObj* obj) {
  std::vector<TAnyTrListItem> removed;  // released outside the lock
  std::lock_guard lock(FObjLock);
  RemoveItems(FAnyTransportObjList, obj, removed);
}

bool TServerFactory::AnyTransportObjValid(const IAnyTransportObj* obj) {
  std::lock_guard lock(FObjLock);
  return HasItem(FAnyTransportObjList, obj);
}

void TServerFactory::registerTransportProcess(const IAnyTransportObj* obj, std::uint32_t pid) {
  std::lock_guard lock(FObjLock);
  SetProcess(FAnyTransportObjList, obj, pid);
}

void TServerFactory::unregisterTransportProcess(const IAnyTransportObj* obj) {
  registerTransportProcess(obj, 0);
}

void TServerFactory::RegAnyMasterObj(std::shared_ptr<IAnyMasterObj> obj) {
  std::lock_guard lock(FObjLock);
  FAnyMasterObjList.push_back({std::move(obj), 0});
}

void TServerFactory::UnregAnyMasterObj(const IAnyMasterObj* obj) {
  std::vector<TAnyMaListItem> removed;
  std::lock_guard lock(FObjLock);
  RemoveItems(FAnyMasterObjList, obj, removed);
}

bool TServerFactory::AnyMasterObjValid(const IAnyMasterObj* obj) {
  std::lock_guard lock(FObjLock);
  return HasItem(FAnyMasterObjList, obj);
}

void TServerFactory::registerMasterProcess(const IAnyMasterObj* obj, std::uint32_t pid) {
  std::lock_guard lock(FObjLock);
  SetProcess(FAnyMasterObjList, obj, pid);
}

void TServerFactory::unregisterMasterProcess(const IAnyMasterObj* obj) {
  registerMasterProcess(obj, 0);
}

// Client-process check.

void TServerFactory::OnClientsTimer() {
  // Decided under the list lock, acted on outside it: the objects take their own locks and call
  // back into the factory.
  std::vector<std::shared_ptr<IAnyTransportObj>> deadLinks;
  std::vector<std::shared_ptr<IAnyMasterObj>> deadMasters;
  {
    std::lock_guard lock(FObjLock);
    for (auto it = FAnyTransportObjList.rbegin(); it != FAnyTransportObjList.rend(); ++it) {
      if (it->ProcessID != 0 && !FIsRunning(it->ProcessID)) {
        it->ProcessID = 0;
        deadLinks.push_back(it->Object);
      }
    }
    for (auto it = FAnyMasterObjList.rbegin(); it != FAnyMasterObjList.rend(); ++it) {
      if (it->ProcessID != 0 && !FIsRunning(it->ProcessID)) {
        it->ProcessID = 0;
        deadMasters.push_back(it->Object);
      }
    }
  }
  for (const auto& obj : deadLinks) {
    if (obj->GetTransportID() >= 0) obj->Disconnect();
    DestroyAnyTransport(obj);
  }
  for (const auto& obj : deadMasters) DestroyAnyMaster(obj);
}

void TServerFactory::StartClientsTimer(std::uint32_t intervalMs) {
  StopClientsTimer();
  {
    std::lock_guard lock(FTimerLock);
    FTimerStop = false;
  }
  FClientsTimer = std::thread([this, intervalMs] {
    std::unique_lock lock(FTimerLock);
    while (!FTimerWake.wait_for(lock, std::chrono::milliseconds(intervalMs),
                                [this] { return FTimerStop; })) {
      lock.unlock();
      try {
        OnClientsTimer();
      } catch (const std::exception& e) {
        LogDebug(std::string("ServerFactory clients check: ") + e.what());
      }
      lock.lock();
    }
  });
}

void TServerFactory::StopClientsTimer() {
  {
    std::lock_guard lock(FTimerLock);
    FTimerStop = true;
  }
  FTimerWake.notify_all();
  if (FClientsTimer.joinable()) FClientsTimer.join();
}

}  // namespace tarvo

#include "server/core/BaseTransport.h"

#include <algorithm>

#include "server/core/BaseMaster.h"
#include "server/core/LogKeeper.h"
#include "server/core/TrafficHub.h"

namespace tarvo {

TBaseTransport::TBaseTransport(IWorkerDirectory& directory, TTransportType type, Clock& clock)
    : FTransportType(type), FDirectory(directory), FClock(clock), FID(NewWorkerID()) {
  LogAction("Создание транспорта " + std::string(TransportTypeName(type)) + " [" +
            std::to_string(FID) + "]");
}

TBaseTransport::~TBaseTransport() {
  Shutdown();
  LogAction("Удаление транспорта " + std::string(TransportTypeName(FTransportType)) + " [" +
            std::to_string(FID) + "]");
}

void TBaseTransport::Start() {
  FThread.Start([this] { Execute(); }, TThreadClass::TimeCritical);
}

void TBaseTransport::Shutdown() {
  {
    std::lock_guard lock(FLock);
    if (FShutDown) return;
    FShutDown = true;
    FClosing = true;
  }
  FCloseEvent.Set();
  OnClosing();
  FThread.Stop(FNewTaskEvent);
  std::deque<TBaseTransportTask*> left;
  {
    std::lock_guard lock(FLock);
    left.swap(FTaskList);
  }
  for (TBaseTransportTask* task : left) FDirectory.DestroyGarbage(task);
}

void TBaseTransport::AddAnyRef() {
  std::lock_guard lock(FLock);
  ++FAnyRef;
}

void TBaseTransport::RemofeAnyRef() {
  std::lock_guard lock(FLock);
  --FAnyRef;
}

bool TBaseTransport::AnyRefsLeft() {
  std::lock_guard lock(FLock);
  return FAnyRef > 0;
}

void TBaseTransport::CancelAllTasks(std::int32_t masterID) {
  std::lock_guard lock(FLock);
  for (TBaseTransportTask* task : FTaskList)
    if (task->MasterID == masterID) task->Canceled = true;
}

void TBaseTransport::CancelTask(std::int32_t masterID, std::int32_t qid) {
  std::lock_guard lock(FLock);
  for (TBaseTransportTask* task : FTaskList)
    if (task->MasterID == masterID && task->QID == qid) task->Canceled = true;
}

namespace {

// Kept out of line and apart, so that the frame path without a monitor keeps its plain shape:
// a load, a branch not taken and the log call.
[[gnu::noinline, gnu::cold]] void PublishFrame(TBaseTransport& link, const TBaseTransportTask& task,
                                               std::int32_t direction, bool result) {
  const TBaseTransport::TLinkPort port = link.LinkPort();
  // As in the log: a failed exchange carries no bytes.
  const std::int32_t count = result ? std::clamp<std::int32_t>(task.Bufsize, 0, kTaskBufSize) : 0;
  TrafficHub().Publish(link.GetID(), port.Port, port.Device, direction, result, task.Buf.data(),
                       count);
}

}  // namespace

void TBaseTransport::AddLogTask(const TBaseTransportTask& task, std::int32_t direction,
                                bool result) {
  if (task.TaskType == ttService) return;
  // While nobody monitors the traffic, this load is all the monitor costs a frame.
  if (TrafficHub().Listening()) [[unlikely]]
    PublishFrame(*this, task, direction, result);
  LogTransportData(FID, task.Buf.data(), task.Bufsize, direction, result);
}

void TBaseTransport::AddTask(TBaseTransportTask* task) {
  bool queued = false;
  {
    std::lock_guard lock(FLock);
    if (!FClosing) {
      // A user's one-shot request overtakes the periodic polls already queued, so it waits at
      // most for the frame on the wire; equals keep their order.
      auto pos = FTaskList.begin();
      while (pos != FTaskList.end() && (*pos)->Priority <= task->Priority) ++pos;
      FTaskList.insert(pos, task);
      queued = true;
    }
  }
  // A closing link sends nothing more; the task would otherwise wait in the garbage list.
  if (!queued) FDirectory.DestroyGarbage(task);
  FNewTaskEvent.Set();
  ++FTasksAdded;
}

TBaseTransportTask* TBaseTransport::CreateTask() {
  return FDirectory.AddToGarbage(std::make_unique<TBaseTransportTask>());
}

void TBaseTransport::SetAbortEvent(Event* abortEvent) {
  FAbortEventHandle = abortEvent;
}

bool TBaseTransport::CustomWait(Event* handle, std::uint32_t ms, bool abortable) {
  if (!abortable) {
    if (!handle) return true;
    return FClock.Wait(handle, nullptr, ms) != WaitResult::Object0;
  }
  Event* abort = FAbortEventHandle.load();
  // In the order they win: the awaited event, the abort, the close.
  Event* events[3] = {};
  int n = 0;
  if (handle) events[n++] = handle;
  if (abort) events[n++] = abort;
  events[n++] = &FCloseEvent;
  const WaitResult r = FClock.Wait(events[0], events[1], events[2], ms);
  if (r == WaitResult::Timeout) return true;
  Event* got = events[static_cast<int>(r)];
  if (got == handle) return false;
  if (got == abort) abort->Reset();
  throw TAbortError();
}

void TBaseTransport::AddErrLogTask(const std::string& text) {
  {
    std::lock_guard lock(FLastErrorLock);
    FLastError = text;
  }
  LogAction("Ошибка в транспорте " + std::to_string(FID) + ": " + text);
}

std::string TBaseTransport::LastError() const {
  std::lock_guard lock(FLastErrorLock);
  return FLastError;
}

std::string TBaseTransport::PropsToStr(const Variant& value) {
  try {
    if (!value.IsArray()) return value.ToString();
    std::string out;
    for (const Variant& item : value.Array().Items()) {
      if (!out.empty()) out += ", ";
      out += item.IsArray() ? PropsToStr(item) : item.ToString();
    }
    return out;
  } catch (const VariantError&) {
    return "?";
  }
}

void TBaseTransport::BeginClose() {
  {
    std::lock_guard lock(FLock);
    FClosing = true;
  }
  FCloseEvent.Set();
  OnClosing();
  FNewTaskEvent.Set();
}

void TBaseTransport::Suspend() {
  FRunLock.lock();
}
void TBaseTransport::Resume() {
  FRunLock.unlock();
}

void TBaseTransport::PutTask(TBaseTransportTask* task) {
  // A repeat goes behind everything queued meanwhile, whatever its priority: a device that does
  // not answer must not hold the line for the others.
  std::lock_guard lock(FLock);
  FTaskList.push_back(task);
}

void TBaseTransport::PutTaskFirst(TBaseTransportTask* task) {
  bool queued = false;
  {
    std::lock_guard lock(FLock);
    if (!FClosing) {
      FTaskList.push_front(task);
      queued = true;
    }
  }
  if (!queued) FDirectory.DestroyGarbage(task);
  FNewTaskEvent.Set();
}

TBaseTransportTask* TBaseTransport::GetFirstTask() {
  std::lock_guard lock(FLock);
  if (FTaskList.empty()) return nullptr;
  TBaseTransportTask* task = FTaskList.front();
  FTaskList.pop_front();
  return task;
}

bool TBaseTransport::HaveTasks() {
  std::lock_guard lock(FLock);
  return !FTaskList.empty();
}

void TBaseTransport::Execute() {
  while (!FThread.Terminated()) {
    try {
      Iterate();
    } catch (const TAbortError&) {
    } catch (const std::exception& e) {
      LogDebug("Транспорт " + std::to_string(FID) + ": Exception (" + e.what() +
               ") caught in Execute");
    }
  }
}

void TBaseTransport::HandBack(TBaseTransportTask* task) {
  std::shared_ptr<TBaseMaster> master = FDirectory.GetMaster(task->MasterID);
  if (!master) {
    FDirectory.DestroyGarbage(task);  // its master is gone; serve the others
    return;
  }
  std::lock_guard masterLock(master->LockObject());
  master->ParseAnswer(task);
}

void TBaseTransport::Iterate() {
  bool closing;
  {
    std::lock_guard lock(FLock);
    closing = FClosing;
  }
  if (!closing && HaveTasks()) {
    std::unique_lock run(FRunLock);
    FNewTaskEvent.Reset();
    TBaseTransportTask* task = GetFirstTask();
    if (!task) return;
    if (task->Canceled) {
      run.unlock();
      HandBack(task);
      return;
    }
    --task->RetriesLeft;
    AddLogTask(*task, 1, true);
    bool ok = false;
    try {
      ok = RunTask(*task);
    } catch (...) {
      // A failed exchange goes back to its master as "no answer" rather than staying lost, so
      // the request gets its reply.
      if (task->TaskType == ttService) {
        FDirectory.DestroyGarbage(task);
      } else {
        task->Bufsize = 0;
        run.unlock();
        HandBack(task);
      }
      throw;
    }
    if (task->TaskType == ttService) {
      FDirectory.DestroyGarbage(task);
      return;
    }
    if (!ok && task->RetriesLeft > 0) {
      AddLogTask(*task, 0, false);
      PutTask(task);
      return;
    }
    if (ok && task->WaitForAnswer) {
      const std::uint32_t n = FTempBufSize > kTaskBufSize ? kTaskBufSize : FTempBufSize;
      std::copy(FTempBuf.begin(), FTempBuf.begin() + n, task->Buf.begin());
      task->Bufsize = static_cast<std::int32_t>(n);
    } else {
      task->Bufsize = 0;
    }
    if (task->WaitForAnswer) AddLogTask(*task, 0, ok);
    run.unlock();
    HandBack(task);
    ++FTasksProcesses;
    return;
  }
  if (closing) {
    FNewTaskEvent.Reset();  // a closing link waits for its end, not for work
    std::deque<TBaseTransportTask*> left;
    {
      std::lock_guard lock(FLock);
      left.swap(FTaskList);
    }
    for (TBaseTransportTask* task : left) FDirectory.DestroyGarbage(task);
  }
  if (!FThread.Terminated()) FNewTaskEvent.Wait(kInfinite);
}

}  // namespace tarvo

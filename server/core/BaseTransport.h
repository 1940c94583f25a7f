#pragma once
// The base of every link: a thread that sends the frames of its queued transport tasks one at a
// time, repeats failed ones while they have attempts left, and hands each back to its master.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "platform/sync/Clock.h"
#include "platform/sync/Event.h"
#include "platform/sync/RecursiveLock.h"
#include "platform/variant/Variant.h"
#include "server/core/Definitions.h"
#include "server/core/TransportTask.h"
#include "server/core/Worker.h"

namespace tarvo {

class TBaseTransport {
 public:
  TBaseTransport(IWorkerDirectory& directory, TTransportType type, Clock& clock = SystemClock());
  // Concrete destructors call Shutdown() first, so the loop never runs into a half-destroyed
  // object.
  virtual ~TBaseTransport();
  TBaseTransport(const TBaseTransport&) = delete;
  TBaseTransport& operator=(const TBaseTransport&) = delete;

  std::int32_t GetID() const { return FID; }
  TTransportType GetTransportType() const { return FTransportType; }
  bool DelayedConnect() const { return FDelayedConnect; }

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  RecursiveLock& LockObject() { return FLock; }

  // Share count of client links; the factory keeps it.
  void AddAnyRef();
  void RemofeAnyRef();
  bool AnyRefsLeft();

  void CancelAllTasks(std::int32_t masterID);
  void CancelTask(std::int32_t masterID, std::int32_t qid);

  // The contract of a concrete link.
  // Applies task.Props, sends Bufsize bytes of Buf and, when an answer is awaited, receives it
  // into FTempBuf/FTempBufSize; true when sent (and answered, if awaited).
  virtual bool RunTask(TBaseTransportTask& task) = 0;
  virtual void AddLogTask(const TBaseTransportTask& task, std::int32_t direction, bool result);
  virtual std::string MainConnectionOptions() { return ""; }
  // The port of the link as its clients named it and the device that name resolves to, for the
  // traffic monitor; empty for a link without a port.
  struct TLinkPort {
    std::string Port, Device;
  };
  virtual TLinkPort LinkPort() { return {}; }
  // Prepares the task (a concrete transport sets RetriesLeft and its timing fields, then calls
  // the base), queues it unless closing and wakes the loop. The transport owns it from now on.
  // It goes before queued tasks of a higher Priority number and behind its equals.
  virtual void AddTask(TBaseTransportTask* task);
  virtual void SetProps(const Variant& props) = 0;
  virtual bool Connect(Event* abortEvent) = 0;
  virtual void Disconnect() = 0;
  virtual bool CompareProps(const Variant& props) = 0;
  // A task of the class this transport uses, registered in the garbage list.
  virtual TBaseTransportTask* CreateTask();

  // The abort command of the clients: a link that is connecting stops; any other forgets it.
  virtual void AbortConnecting() {}
  // False while a link that reports its own opening (DelayedConnect) is not open yet.
  virtual bool LinkUp() { return true; }

  // The abort signal that ends abortable waits (the factory's abort event); nullptr: none.
  void SetAbortEvent(Event* abortEvent);

  // Waits for `handle` (nullptr: nothing to wait for) up to ms; true when the time ran out (or
  // there was nothing to wait for), false when `handle` was signalled. An abortable wait also
  // ends on the abort event, which it resets, and once the link is closing; either way it raises
  // TAbortError. `handle` comes first when several are set.
  bool CustomWait(Event* handle, std::uint32_t ms, bool abortable);

  // Logs a failure of the link and keeps its text as the link's last error.
  void AddErrLogTask(const std::string& text);
  // The text of the link's last failure as the log gave it ("" while none), for the clients
  // whose open failed or whose link was lost. Any thread.
  std::string LastError() const;
  static std::string PropsToStr(const Variant& value);

  bool Closing() {
    std::lock_guard lock(FLock);
    return FClosing;
  }
  // Marks the link closing: nothing queued is sent any more, the loop discards it, and the
  // exchange under way ends at its next abortable wait, so a close never waits out an answer
  // delay.
  void BeginClose();

  // Holds the loop between two tasks, so that the factory can close the link under it.
  void Suspend();
  void Resume();

  // The destruction protocol: sets FClosing, ends the thread and frees what is still queued.
  // Safe to call twice.
  void Shutdown();

  std::uint32_t TasksAdded() const { return FTasksAdded; }
  std::uint32_t TasksProcessed() const { return FTasksProcesses; }

 protected:
  // Called by the concrete constructor when it is fully built.
  void Start();
  // Called once the link is closing (a release or the server's stop), on the closing thread: a
  // link whose exchange waits on something else than events ends that wait here.
  virtual void OnClosing() {}

  void PutTask(TBaseTransportTask* task);
  // Queues the task before everything else and wakes the loop: the next task the loop takes.
  void PutTaskFirst(TBaseTransportTask* task);
  TBaseTransportTask* GetFirstTask();
  bool HaveTasks();
  IWorkerDirectory& Directory() { return FDirectory; }
  Clock& GetClock() { return FClock; }

  bool FDelayedConnect = false;
  RecursiveLock FLock;  // guards the queue, FClosing and the concrete transport's settings
  bool FClosing = false;
  std::array<std::uint8_t, kTaskBufSize> FTempBuf{};
  std::uint32_t FTempBufSize = 0;
  TTransportType FTransportType;

 private:
  void Execute();
  void Iterate();
  void HandBack(TBaseTransportTask* task);

  IWorkerDirectory& FDirectory;
  Clock& FClock;
  const std::int32_t FID;
  std::deque<TBaseTransportTask*> FTaskList;
  std::int32_t FAnyRef = 1;
  std::atomic<Event*> FAbortEventHandle{nullptr};
  Event FCloseEvent{true};  // set for good once the link is closing
  Event FNewTaskEvent{true};
  std::atomic<std::uint32_t> FTasksProcesses{0};
  std::atomic<std::uint32_t> FTasksAdded{0};
  std::mutex FRunLock;  // held by the loop while it handles a task; Suspend takes it
  TWorkerThread FThread;
  bool FShutDown = false;
  // Apart from FLock, which the loop holds around exchanges: a client asking after a failure
  // never waits for one.
  mutable std::mutex FLastErrorLock;
  std::string FLastError;
};

}  // namespace tarvo

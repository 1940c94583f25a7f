/*
 * Runs one BitBus serial channel on its own thread. Execute takes tasks from a deque that holds
 * one-shots first, then periodic ones by due time; RunTask writes each frame byte by byte, reads
 * the answer through the RS-232 or RS-422/485 answer parser and decodes it. The port's callbacks
 * RxChar and TxEmpty fill the byte queue and bump a counter under FWaitLock, which wakes WaitRx
 * and Send. Failed attempts go through Retry. Finish raises the owner's event under FFinishLock,
 * then requeues periodic tasks. A stop or a release sets flags that WaitRx and Send turn into
 * TAbort, which drops the task with no event.
 */
#include "server/bitbus/BBComMasterChan.h"

#include <algorithm>
#include <stdexcept>

#include "server/core/LogKeeper.h"
#include "server/transports/Delay.h"

namespace tarvo::bitbus {

namespace {

using std::chrono::milliseconds;

std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) { return std::clamp(v, lo, hi); }

// FDelay is initialised before FComPort, so a speed with no character time throws here before the
// maker runs or any port opens.
int DelayOf(std::int32_t speed) {
  const int d = CharTimeMs(speed);
  if (d <= 0) throw std::invalid_argument("no port runs at " + std::to_string(speed) + " bit/s");
  return d;
}

}  // namespace

TBBComMasterChan::TBBComMasterChan(const std::string& port, BBLinkType linkType,
                                   std::int32_t speed, const SerialPortMaker& maker)
    : FPort(port), FLinkType(linkType), FSpeed(speed), FDelay(DelayOf(speed)),
      FComPort(maker()) {
  // The callbacks are set before Open, and the thread starts only once the port is open, because
  // Execute uses the port at once.
  FComPort->SetHandlers([this] { RxChar(); }, [this] { TxEmpty(); });
  FComPort->Open(port, speed, false);
  FThread = std::thread([this] { Execute(); });
}

TBBComMasterChan::~TBBComMasterChan() {
  {
    std::lock_guard l(FWaitLock);
    FStop = true;
  }
  FWaitCv.notify_all();
  {
    // Execute reads FStop while it holds FListLock. Taking FListLock here means the thread is
    // either before that check or already waiting on FTaskCv, so the notify below cannot be lost.
    std::lock_guard l(FListLock);  // the thread checks FStop under one lock or the other
  }
  FTaskCv.notify_all();
  if (FThread.joinable()) FThread.join();
  // The port is closed only after the join, when the thread no longer writes to it.
  FComPort->Close();
}

std::size_t TBBComMasterChan::Queued() {
  std::lock_guard l(FListLock);
  return FTasks.size();
}

// Tasks.

void TBBComMasterChan::AddTask(std::unique_ptr<TChanTask> task) {
  // Times are clamped to 0..kMaxBBDelayMs, and Retries to at least 1: a Before of -5 becomes 0,
  // and Retries 0 becomes 1. CurrRetry counts the attempts left.
  task->Before = Clamp(task->Before, 0, kMaxBBDelayMs);
  task->Between = Clamp(task->Between, 0, kMaxBBDelayMs);
  task->Retries = std::max(task->Retries, 1);
  task->CurrRetry = task->Retries;
  if (task->Period < 0) task->Period = 0;
  // A new periodic task is due at once, so it goes in front of any periodic task due later.
  task->NextTime = ChanClock::now();
  task->Obsolete = false;
  {
    std::lock_guard l(FListLock);
    PutTaskIn(std::move(task));
  }
  FTaskCv.notify_all();
}

// A one-shot goes in before the first periodic task, behind the earlier one-shots. A periodic task
// goes before the first periodic one due strictly later, so equal times keep their arrival order.
// With tasks due at 10 and 20, a new one due at 20 goes last.
void TBBComMasterChan::PutTaskIn(std::unique_ptr<TChanTask> task) {
  auto at = FTasks.end();
  if (task->Period > 0) {
    at = std::find_if(FTasks.begin(), FTasks.end(), [&](const auto& t) {
      return t->Period > 0 && t->NextTime > task->NextTime;
    });
  } else {
    at = std::find_if(FTasks.begin(), FTasks.end(), [](const auto& t) { return t->Period > 0; });
  }
  FTasks.insert(at, std::move(task));
}

void TBBComMasterChan::FreeTask(const void* owner, std::int32_t qid) {
  // The lock order is FFinishLock, then FListLock, as in Finish. Because an outcome being raised
  // completes before this returns, no event comes afterwards.
  std::lock_guard f(FFinishLock);
  std::lock_guard l(FListLock);
  for (auto& t : FTasks)
    if (t->Owner == owner && t->QID == qid) t->Obsolete = true;
  if (FCurrent && FCurrent->Owner == owner && FCurrent->QID == qid) FCurrent->Obsolete = true;
}

void TBBComMasterChan::FreeAllTasks(const void* owner, bool releasing) {
  std::lock_guard f(FFinishLock);
  std::lock_guard l(FListLock);
  for (auto& t : FTasks)
    if (t->Owner == owner) t->Obsolete = true;
  if (FCurrent && FCurrent->Owner == owner) {
    FCurrent->Obsolete = true;
    // Besides marking the task, releasing turns the current exchange's wait into TAbort through
    // WaitRx and Send.
    if (releasing) {
      std::lock_guard w(FWaitLock);
      FAbortCurrent = true;
      FWaitCv.notify_all();
    }
  }
}

ChanClock::time_point TBBComMasterChan::GetNextTime(std::int32_t period,
                                                   ChanClock::time_point last,
                                                   ChanClock::time_point now) {
  // A period below 1 counts as 1 ms. With period 100, last 1000 and now 1250: 250/100 = 2, plus 1
  // gives 3, so the result is 1300. When now equals last, the result is last + 100.
  const milliseconds p(std::max(period, 1));
  if (now < last) return last + p;
  return last + (std::chrono::duration_cast<milliseconds>(now - last) / p + 1) * p;
}

void TBBComMasterChan::Execute() {
  while (true) {
    std::unique_ptr<TChanTask> task;
    {
      std::unique_lock l(FListLock);
      {
        std::lock_guard w(FWaitLock);
        if (FStop) return;
      }
      // An empty list waits for AddTask or the destructor. Every wake loops back to the FStop
      // check.
      if (FTasks.empty()) {
        FTaskCv.wait(l);
        continue;
      }
      // An obsolete task is removed only when it reaches the front.
      if (FTasks.front()->Obsolete) {
        FTasks.pop_front();
        continue;
      }
      const auto now = ChanClock::now();
      // One-shots are always ahead of periodic tasks, so a front task that is periodic and not yet
      // due means nothing is due. A new task's notify ends this wait early.
      if (FTasks.front()->Period > 0 && FTasks.front()->NextTime > now) {
        FTaskCv.wait_until(l, FTasks.front()->NextTime);
        continue;
      }
      task = std::move(FTasks.front());
      FTasks.pop_front();
      // FCurrent is set under FListLock so that FreeTask can mark the running task. FAbortCurrent
      // is cleared so that an earlier release cannot abort this task.
      FCurrent = task.get();
      std::lock_guard w(FWaitLock);
      FAbortCurrent = false;
    }
    try {
      RunTask(std::move(task));
    } catch (const std::exception& e) {
      LogDebug(std::string("TBBComMasterChan.Execute: ") + e.what());
    }
    std::lock_guard l(FListLock);
    FCurrent = nullptr;
  }
}

void TBBComMasterChan::RunTask(std::unique_ptr<TChanTask> task) {
  try {
    const auto addr = static_cast<std::uint8_t>(task->BBAddr);
    const Bytes line = RequestOnLine(FLinkType, addr, task->Frame);
    const bool runSequence = (task->ParMemAddr == 0x4500 || task->ParMemAddr == 0x5400) &&
                             (task->TT == ctRun || (FLinkType == bbcRS232 && task->TT == ctInit));
    // A failed send reopens the port and finishes with bbcERC, with no retry.
    if (!Send(line, task->Betweens)) {
      Reopen();
      return Finish(std::move(task), bbcERC, {});
    }
    // The run sequence: the first answer, the request again, its answer, then the final answer
    // after the instrument's initialisation. Its phase is the task's own; the address the
    // caller gave is what the event reports.
    bool finalPhase = false;
    Bytes payload;
    // If the first answer of the run sequence does not come, the ordinary receive below waits
    // another Before. A silent attempt therefore takes about twice Before before it is retried.
    if (runSequence && Receive(addr, task->Before, task->Between, payload)) {
      if (!Send(FLinkType == bbcRS232 ? task->Frame : line, task->Betweens)) {
        Reopen();
        return Finish(std::move(task), bbcERC, {});
      }
      // The second answer is only consumed; its success does not matter.
      Receive(addr, task->Before, task->Between, payload);
      finalPhase = true;
    }
    std::int32_t before = task->Before;
    std::uint8_t expect = addr;
    if (finalPhase) {
      before = kRunFinalMs;
      if (FLinkType != bbcRS232 && task->ParMemAddr == 0x4500) expect = 0;
    }
    // The final answer may wait kRunFinalMs. On RS-422/485 with 0x4500 it is expected from address
    // 0. Decoding uses ParMemAddr + 1, while the outcome still reports task->ParMemAddr.
    if (!Receive(expect, before, task->Between, payload)) return Retry(std::move(task), bbcERL);
    TBBOutcome out;
    TDecodeResult decoded = drNotDecodable;
    Decode(*task, task->ParMemAddr + (finalPhase ? 1 : 0), payload, out, decoded);
    if (decoded == drDecoded) return Finish(std::move(task), bbcOK, std::move(out));
    // A refused answer finishes with bbcNO and is not retried. An undecodable one is retried with
    // bbcERD.
    if (decoded == drRefused) return Finish(std::move(task), bbcNO, {});
    return Retry(std::move(task), bbcERD);
  } catch (const TAbort&) {
    // The channel stops or the task's owner left it: the task goes without an event.
  }
}

bool TBBComMasterChan::Decode(const TChanTask& t, std::int32_t a, Payload p, TBBOutcome& out,
                              TDecodeResult& r) {
  std::int32_t i = 0;
  double d = 0;
  std::string s;
  Bytes b;
  const auto mem = static_cast<std::uint32_t>(a);
  switch (t.TT) {
    case ctReadInt: r = TBBExchange::GetReadInt(a, p, i); out.Value = i; break;
    case ctWriteInt: r = TBBExchange::GetWriteInt(a, p, i); out.Value = i; break;
    case ctReadFloat: r = TBBExchange::GetReadFloat(a, p, d); out.Value = d; break;
    case ctWriteFloat: r = TBBExchange::GetWriteFloat(a, p, d); out.Value = d; break;
    case ctReadStr: r = TBBExchange::GetReadStr(a, p, s); out.Value = s; break;
    case ctWriteStr: r = TBBExchange::GetWriteStr(a, p, s); out.Value = s; break;
    case ctReadMem: r = TBBExchange::GetReadMem(mem, p, b); out.Value = b; break;
    case ctWriteMem: r = TBBExchange::GetWriteMem(mem, p, b); out.Value = b; break;
    case ctRun: case ctInit: r = TBBExchange::GetRun(a, p); break;
    case ctExchange: {
      // An exchange answer is checked against the frame's second byte, or against 0 when the frame
      // is shorter. The Value set here on a failed decode is cleared by Finish.
      const std::uint8_t first = t.Frame.size() > 1 ? t.Frame[1] : 0;
      r = TBBExchange::GetExchange(first, p, b);
      out.Value = b;
      break;
    }
  }
  return r == drDecoded;
}

void TBBComMasterChan::Retry(std::unique_ptr<TChanTask> task, BBResult result) {
  // CurrRetry starts at Retries. With Retries 2, the first failure leaves 1 and requeues the task;
  // the second leaves 0 and finishes with that attempt's result. The Obsolete check drops a task
  // that was cancelled during its attempt.
  if (--task->CurrRetry > 0) {
    std::lock_guard l(FListLock);
    if (task->Obsolete) return;
    PutTaskIn(std::move(task));  // due at once: the attempts of one run go back to back
    return;
  }
  Finish(std::move(task), result, {});
}

void TBBComMasterChan::Finish(std::unique_ptr<TChanTask> task, BBResult result,
                              TBBOutcome outcome) {
  outcome.TT = task->TT;
  outcome.QID = task->QID;
  outcome.BBAddr = task->BBAddr;
  outcome.ParMemAddr = task->ParMemAddr;
  outcome.Result = result;
  if (result != bbcOK) outcome.Value = std::monostate{};
  {
    std::lock_guard f(FFinishLock);
    bool obsolete;
    {
      std::lock_guard l(FListLock);
      // Obsolete is read inside FFinishLock. A FreeTask either came first, so no event is raised,
      // or waits until the event has returned.
      obsolete = task->Obsolete;
    }
    if (obsolete) return;
    // The object stays alive while it raises its event; a released one is gone by now.
    if (std::shared_ptr<IBBTaskOwner> owner = task->Int.lock()) owner->TaskDone(outcome);
  }
  if (task->Period > 0) {
    // The next due time counts from the previous due time, not from now, so missed periods are
    // skipped rather than run in a burst.
    task->NextTime = GetNextTime(task->Period, task->NextTime, ChanClock::now());
    task->CurrRetry = task->Retries;
    std::lock_guard l(FListLock);
    if (!task->Obsolete) PutTaskIn(std::move(task));
  }
}

// The line.

void TBBComMasterChan::RxChar() {
  // FInHardBufLen keeps the largest batch seen at one event. Extension multiplies it by the
  // character time: a batch of 64 bytes at 1 ms per character adds 64 ms to every receive wait.
  const int waiting = FComPort->InputCount();
  {
    std::lock_guard l(FInHardBufLock);
    FInHardBufLen = std::max(FInHardBufLen, waiting);
  }
  std::uint8_t buf[512];
  int n;
  while ((n = FComPort->Read(buf, sizeof buf)) > 0) {
    for (int i = 0; i < n; ++i) {
      // Only this thread adds bytes, so a queue found full stays full for this byte.
      if (FBuffer.Count() >= 256) FOverflow = true;
      else FBuffer.SetItem(buf[i]);
    }
  }
  { std::lock_guard l(FWaitLock); }
  FWaitCv.notify_all();
}

void TBBComMasterChan::TxEmpty() {
  {
    std::lock_guard l(FWaitLock);
    // A counter, not a flag, lets Send tell an empty transmitter after its own write from an
    // earlier one.
    ++FTxSeq;
  }
  FWaitCv.notify_all();
}

std::chrono::milliseconds TBBComMasterChan::Extension() {
  std::lock_guard l(FInHardBufLock);
  return milliseconds(static_cast<std::int64_t>(FInHardBufLen) * FDelay);
}

bool TBBComMasterChan::WaitRx(ChanClock::time_point deadline) {
  std::unique_lock l(FWaitLock);
  while (true) {
    // The abort flags are checked before the buffer, so a stop wins over bytes already queued.
    if (FStop || FAbortCurrent) throw TAbort{};
    if (FBuffer.Count() > 0) return true;
    if (FWaitCv.wait_until(l, deadline) == std::cv_status::timeout) {
      if (FStop || FAbortCurrent) throw TAbort{};
      return FBuffer.Count() > 0;
    }
  }
}

bool TBBComMasterChan::TakeByte(std::uint8_t& b) {
  // Only the channel thread takes or clears bytes; RxChar only adds them. A count above zero
  // therefore still holds at Item.
  if (FBuffer.Count() == 0) return false;
  b = FBuffer.Item();
  return true;
}

bool TBBComMasterChan::Send(const Bytes& line, BBBetweens betweens) {
  struct RtsGuard {
    ISerialPort* port;
    bool on;
    ~RtsGuard() {
      if (on) port->SetRTS(false);
    }
  } rts{FComPort.get(), FLinkType == bbcRS485};
  // RTS is raised for RS-485 only for the send. The guard drops it on every exit, TAbort included.
  if (rts.on) FComPort->SetRTS(true);
  FComPort->PurgeOutput();
  // Old input and the overflow flag are discarded, so the receive that follows sees only this
  // request's answer.
  FBuffer.Clear();
  FOverflow = false;
  // A byte has the scheduler's margin on top of the line's 16 characters to leave.
  const milliseconds byteWait(16 * FDelay + 200);
  for (std::size_t i = 0; i < line.size(); ++i) {
    std::uint64_t seq;
    {
      std::lock_guard l(FWaitLock);
      // The counter is read before Write, so a TxEmpty raised during the write still counts as the
      // one after it.
      seq = FTxSeq;
    }
    if (!FComPort->Write(&line[i], 1)) return false;
    {
      std::unique_lock l(FWaitLock);
      const auto deadline = ChanClock::now() + byteWait;
      while (FTxSeq == seq) {
        if (FStop || FAbortCurrent) throw TAbort{};
        if (FWaitCv.wait_until(l, deadline) == std::cv_status::timeout && FTxSeq == seq)
          return false;
      }
    }
    if (betweens == bbcBigBetween && i + 1 < line.size())
      std::this_thread::sleep_for(milliseconds(1));
  }
  // With RTS up, one more character time passes so the last byte leaves before the guard drops
  // RTS.
  if (rts.on) DelayApply(FDelay);
  return true;
}

bool TBBComMasterChan::Receive(std::uint8_t address, std::int32_t before, std::int32_t between,
                               Bytes& payload) {
  return FLinkType == bbcRS232 ? Receive232(before, between, payload)
                               : Receive485(address, before, between, payload);
}

void TBBComMasterChan::Silent() {
  // Once 11 silent answers have come in a row, every further one reopens the port.
  if (++FCloseCtr >= 12) Reopen();
}

void TBBComMasterChan::Reopen() {
  try {
    FComPort->Close();
    FComPort->Open(FPort, FSpeed, false);
  } catch (const std::exception& e) {
    LogDebug(std::string("TBBComMasterChan.Reopen: ") + e.what());
  }
}

// An RS-232 answer has no length: it ends when no byte comes within between plus the extension.
// The first byte may take before plus the extension.
bool TBBComMasterChan::Receive232(std::int32_t before, std::int32_t between, Bytes& payload) {
  if (!WaitRx(ChanClock::now() + milliseconds(before) + Extension())) {
    Silent();
    return false;
  }
  FCloseCtr = 0;
  TBBAnswer232 a;
  while (true) {
    std::uint8_t b;
    while (TakeByte(b)) {
      if (a.Feed(b) == TBBAnswer232::Failed) {
        // A parse failure first discards the rest of the answer, so it cannot spoil the next
        // exchange.
        ClearInput(true, before, between);
        return false;
      }
    }
    if (!WaitRx(ChanClock::now() + milliseconds(between) + Extension())) break;
  }
  // The overflow is checked only at the end, once the line is quiet, so the dropped tail is gone
  // as well.
  if (FOverflow) {
    ClearInput(false, before, between);
    return false;
  }
  payload = a.PayloadBytes();
  return true;
}

// Bytes before the address go to the parser, which waits for its own address. A failure after the
// address does not count as silence.
bool TBBComMasterChan::Receive485(std::uint8_t address, std::int32_t before,
                                  std::int32_t between, Bytes& payload) {
  // One deadline for the address: bytes of other instruments do not extend it.
  const auto deadline = ChanClock::now() + milliseconds(before) + Extension();
  TBBAnswer485 a(address);
  std::uint8_t b;
  while (!a.SeenAddress()) {
    if (!TakeByte(b)) {
      if (!WaitRx(deadline)) {
        Silent();
        return false;
      }
      continue;
    }
    a.Feed(b);
  }
  FCloseCtr = 0;
  while (true) {
    if (!TakeByte(b)) {
      if (!WaitRx(ChanClock::now() + milliseconds(between) + Extension())) {
        FBuffer.Clear();
        return false;
      }
      continue;
    }
    const TBBAnswer485::State st = a.Feed(b);
    if (st == TBBAnswer485::Failed) {
      ClearInput(true, before, between);
      return false;
    }
    if (st == TBBAnswer485::Done) break;
  }
  if (FOverflow) {
    ClearInput(false, before, between);
    return false;
  }
  const Payload p = a.PayloadBytes();
  payload.assign(p.begin(), p.end());
  return true;
}

// With waiting set, bytes are discarded until a quiet gap of between ms, or until before ms have
// passed. With before 300 and between 50, a line that keeps sending is given up after 300 ms.
void TBBComMasterChan::ClearInput(bool waiting, std::int32_t before, std::int32_t between) {
  if (waiting) {
    const auto end = ChanClock::now() + milliseconds(before);
    while (true) {
      FBuffer.Clear();
      const auto next = std::min(end, ChanClock::now() + milliseconds(between));
      if (!WaitRx(next) || ChanClock::now() >= end) break;
    }
  }
  FBuffer.Clear();
  FOverflow = false;
}

}  // namespace tarvo::bitbus

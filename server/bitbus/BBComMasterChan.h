#pragma once
// A BitBus channel: one serial port at one speed and link type, with a thread that runs the
// requests of every object sharing it, one exchange at a time, one-shot requests before
// periodic ones, and hands each outcome back to the object that asked.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "platform/serial/ISerialPort.h"
#include "server/bitbus/BBExchange.h"
#include "server/transports/ByteBuffer.h"

namespace tarvo::bitbus {

using ChanClock = std::chrono::steady_clock;

// What a finished request carries back. The value is set only with bbcOK.
struct TBBOutcome {
  TChanTaskType TT = ctExchange;
  std::int32_t QID = 0, BBAddr = 0, ParMemAddr = 0;
  BBResult Result = bbcOK;
  std::variant<std::monostate, std::int32_t, double, std::string, Bytes> Value;
};

// The object a request came from.
class IBBTaskOwner {
 public:
  virtual ~IBBTaskOwner() = default;
  virtual void TaskDone(const TBBOutcome& outcome) = 0;
};

// One request, owned by its channel.
struct TChanTask {
  std::weak_ptr<IBBTaskOwner> Int;
  const void* Owner = nullptr;  // the object, for cancelling its tasks
  TChanTaskType TT = ctExchange;
  std::int32_t QID = 0, BBAddr = 0, ParMemAddr = 0;
  std::int32_t Retries = 1, CurrRetry = 1;
  std::int32_t Period = 0;  // ms; 0 one-shot
  ChanClock::time_point NextTime{};
  std::int32_t Before = 500, Between = 70;
  BBBetweens Betweens = bbcBigBetween;
  bool Obsolete = false;
  Bytes Frame;  // the request frame, built when the request was made
};

// The least and greatest answer delay and inter-byte timeout a request keeps.
inline constexpr std::int32_t kMaxBBDelayMs = 600000;
// The final answer of the run sequence may take this long.
inline constexpr std::int32_t kRunFinalMs = 40000;

class TBBComMasterChan {
 public:
  // Opens the port (path already resolved); raises SerialError when it cannot be opened at
  // that speed, std::invalid_argument for a speed no port takes.
  TBBComMasterChan(const std::string& port, BBLinkType linkType, std::int32_t speed,
                   const SerialPortMaker& maker);
  ~TBBComMasterChan();  // stops the thread at once, whatever it waits for
  TBBComMasterChan(const TBBComMasterChan&) = delete;
  TBBComMasterChan& operator=(const TBBComMasterChan&) = delete;

  const std::string& CPort() const { return FPort; }
  std::int32_t CSpeed() const { return FSpeed; }
  BBLinkType LinkType() const { return FLinkType; }

  // Queues a request (clamping its times); wakes the thread.
  void AddTask(std::unique_ptr<TChanTask> task);
  // Cancels the owner's requests with that QID (all of them): none raises an event any more.
  void FreeTask(const void* owner, std::int32_t qid);
  // releasing: the owner is leaving the channel, so an exchange of it under way ends at once.
  void FreeAllTasks(const void* owner, bool releasing = false);

  // The due time after last: the first last + k * period (k >= 1) later than now.
  static ChanClock::time_point GetNextTime(std::int32_t period, ChanClock::time_point last,
                                           ChanClock::time_point now);
  // Requests waiting (not the one on the line); for tests.
  std::size_t Queued();

 private:
  struct TAbort {};

  void Execute();
  void PutTaskIn(std::unique_ptr<TChanTask> task);  // under FListLock
  void RunTask(std::unique_ptr<TChanTask> task);
  void Retry(std::unique_ptr<TChanTask> task, BBResult result);
  void Finish(std::unique_ptr<TChanTask> task, BBResult result, TBBOutcome outcome);
  bool Decode(const TChanTask& task, std::int32_t parMemAddr, Payload p, TBBOutcome& out,
              TDecodeResult& result);

  bool Send(const Bytes& line, BBBetweens betweens);
  // The payload, or false.
  bool Receive(std::uint8_t address, std::int32_t before, std::int32_t between, Bytes& payload);
  bool Receive232(std::int32_t before, std::int32_t between, Bytes& payload);
  bool Receive485(std::uint8_t address, std::int32_t before, std::int32_t between, Bytes& payload);
  void ClearInput(bool waiting, std::int32_t before, std::int32_t between);
  void Silent();
  void Reopen();

  void RxChar();
  void TxEmpty();
  // True when a byte is queued by deadline; TAbort when the channel stops or the running
  // exchange's owner left.
  bool WaitRx(ChanClock::time_point deadline);
  std::chrono::milliseconds Extension();
  bool TakeByte(std::uint8_t& b);

  const std::string FPort;
  const BBLinkType FLinkType;
  const std::int32_t FSpeed;
  const int FDelay;  // character time, ms
  std::unique_ptr<ISerialPort> FComPort;

  TByteBuffer FBuffer{256};
  std::atomic<bool> FOverflow{false};  // a byte was dropped by the full queue

  std::mutex FInHardBufLock;
  int FInHardBufLen = 0;  // the largest batch seen at one receive event

  // The wait of the channel thread: received bytes, an empty transmitter, stop and abort.
  std::mutex FWaitLock;
  std::condition_variable FWaitCv;
  std::uint64_t FTxSeq = 0;
  bool FStop = false;
  bool FAbortCurrent = false;

  // The task list and the task on the line.
  std::mutex FListLock;
  std::condition_variable FTaskCv;
  std::deque<std::unique_ptr<TChanTask>> FTasks;
  TChanTask* FCurrent = nullptr;
  // Taken to decide and raise an outcome, and to cancel: a cancel that returned sees no event.
  std::mutex FFinishLock;

  int FCloseCtr = 0;  // silent answers in a row
  std::thread FThread;
};

}  // namespace tarvo::bitbus

/*
 * Drives a Hayes modem through the RS-232 link. Connect opens the port, arms this link's own abort
 * signal and puts a service task first in the queue. The task thread runs that task through
 * RunTask into ConnectSequence, which raises DTR, initialises the modem, dials with attempts and
 * pauses, reports each stage as a link state, and on failure hangs up and asks the directory to
 * destroy the link. SendCmd writes one command and reads answers through ReceiveText. ReceiveText
 * takes the bytes that RxChar, on the port's event thread, stores in FBuffer and signals with
 * FRxChar. Once the line is up, RxChar's byte watcher catches "NO CARRIER" and queues a second
 * service task that marks the link down.
 */
#include "server/transports/ModemTransport.h"

#include <algorithm>
#include <stdexcept>

#include "server/core/LogKeeper.h"

namespace tarvo {

namespace {

// kOK serves commands that expect only OK. kDialAnswers holds every final answer a dial can get,
// so SendCmd stops at the first of them instead of waiting out the time-out.
constexpr TModemAnswerSet kOK = AnswerBit(maOK);
constexpr TModemAnswerSet kDialAnswers =
    AnswerBit(maConnect) | AnswerBit(maNoCarrier) | AnswerBit(maError) | AnswerBit(maNoDialTone) |
    AnswerBit(maBusy) | AnswerBit(maNoAnswer) | AnswerBit(maCarrier);
// The quiet that ends a modem's answer.
constexpr std::uint32_t kAnswerQuietMs = 55;

// Seconds from a client, in 64 bits: the viewer offers up to 1000 s.
std::uint32_t SecondsToMs(const Variant& v) {
  // The value is clamped before the multiply, so the result stays within 32 bits: 2000 gives 1000
  // s, which is 1,000,000 ms, and -5 gives 0 ms.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v.ToInt64(), 0, kModemMaxSeconds) *
                                    1000);
}

}  // namespace

TModemTransport::TModemTransport(IWorkerDirectory& directory, Clock& clock,
                                 const SerialPortMaker& makePort)
    : TRS232Transport(directory, ttModem, clock, makePort) {
  // The protected base constructor starts nothing, so Start runs here, after the derived setup is
  // in place.
  FDelayedConnect = true;
  Start();
}

TModemTransport::~TModemTransport() {
  Shutdown();
  // The port's event thread feeds the watcher: it ends before the watcher goes.
  try {
    FComPort->Close();
  } catch (const std::exception&) {
    // A failing close is only logged, since the destructor must not throw.
    LogDebug("[" + std::to_string(GetID()) + "] Exception TModemTransport.Destroy on port close");
  }
}

void TModemTransport::SetProps(const Variant& props) {
  LogDebug("[" + std::to_string(GetID()) + "] TModemTransport.SetProps(" + PropsToStr(props) +
           ")");
  // Elements 7 to 15 follow the six RS-232 ones. At throws on a missing element before anything
  // has been changed.
  const SafeArray& a = props.Array();
  TModemSetup s;
  s.InitStr = a.At(7).ToString();
  s.Pulse = a.At(8).ToBool();
  s.PhoneNumber = a.At(9).ToString();
  s.ConnectionTimeout = SecondsToMs(a.At(10));
  // The count is clamped to at least 1, so Dial always tries once: 0 becomes 1 and 500 becomes
  // 100.
  s.RedialAttempts = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(a.At(11).ToInt64(), 1, kModemMaxAttempts));
  s.TimeBetweenAttempts = SecondsToMs(a.At(12));
  s.RedialIfDropped = a.At(13).ToBool();
  s.MaxIdleTime =
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(a.At(14).ToInt64(), 0, UINT32_MAX));
  s.ModemEmulMode = a.At(15).ToBool();
  // Each command goes out of one task buffer, with its carriage return.
  if (s.InitStr.size() + 1 > static_cast<std::size_t>(kTaskBufSize))
    throw std::invalid_argument("TModemTransport.SetProps: the init command is longer than " +
                                std::to_string(kTaskBufSize - 1) + " characters");
  // Five leaves room for the four characters of ATDT or ATDP plus the carriage return that Dial
  // adds.
  if (s.PhoneNumber.size() + 5 > static_cast<std::size_t>(kTaskBufSize))
    throw std::invalid_argument("TModemTransport.SetProps: the phone number is longer than " +
                                std::to_string(kTaskBufSize - 5) + " characters");
  // Both length checks run before the base stores its settings, so a refused command leaves the
  // base settings unchanged as well.
  TRS232Transport::SetProps(props);
  std::lock_guard lock(FLock);
  // A link that is already closing keeps its old setup.
  if (FClosing) return;
  FSetup = std::move(s);
}

// Returns a copy taken under FLock, so Dial works from one consistent setup even if SetProps runs
// meanwhile.
TModemTransport::TModemSetup TModemTransport::Setup() {
  std::lock_guard lock(FLock);
  return FSetup;
}

bool TModemTransport::CompareProps(const Variant& props) {
  if (!TRS232Transport::CompareProps(props)) return false;
  try {
    // A props array without element 9 throws in At and yields false.
    const std::string number = props.Array().At(9).ToString();
    std::lock_guard lock(FLock);
    return number == FSetup.PhoneNumber;
  } catch (const std::exception&) {
    return false;
  }
}

bool TModemTransport::Connect(Event*) {
  const std::string id = "[" + std::to_string(GetID()) + "] ";
  LogDebug(id + "TModemTransport.Connect enter");
  // If the base cannot open the port, nothing is armed or queued.
  if (!TRS232Transport::Connect(nullptr)) return false;
  {
    // Armed from here, so that an abort given before the sequence starts still stops it.
    std::lock_guard lock(FDialLock);
    FDialling = true;
    // The reset clears an abort left over from an earlier sequence.
    FDialAbort.Reset();
    SetAbortEvent(&FDialAbort);
  }
  TBaseTransportTask* task = CreateTask();
  task->TaskType = ttService;
  task->ServiceData = kServiceConnect;
  // Putting the task first makes the sequence run ahead of any data tasks already queued.
  PutTaskFirst(task);
  LogDebug(id + "TModemTransport.Connect leave");
  return true;
}

// Called at the end of each sequence and on Disconnect. Once FDialling is false, AbortConnecting
// no longer touches the event.
void TModemTransport::Disarm() {
  std::lock_guard lock(FDialLock);
  FDialling = false;
  SetAbortEvent(nullptr);
  FDialAbort.Reset();
}

void TModemTransport::AbortConnecting() {
  std::lock_guard lock(FDialLock);
  if (FDialling) FDialAbort.Set();
}

void TModemTransport::Disconnect() {
  Disarm();
  // The flag is cleared before the hang-up, so LinkUp already reports the link down while the
  // hang-up runs.
  FLinkUp = false;
  if (FComPort->IsOpen()) {
    // A non-abortable hang-up, only when the sequence left the line on.
    if (FOnLine.load()) Drop(false);
    SetDTR(false);
  }
  TComTransport::Disconnect();
}

void TModemTransport::SetDTR(bool on) {
  if (FComPort->SetDTR(on)) return;
  // The flag is static, so the message is logged once per process across all modem links.
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    LogDebug("[" + std::to_string(GetID()) +
             "] TModemTransport: the port has no DTR line (a pseudo-terminal?); going on");
}

void TModemTransport::Report(std::int32_t state) {
  Directory().SetTransportStateInplace(GetID(), state);
}

bool TModemTransport::RunTask(TBaseTransportTask& task) {
  // Data tasks go to RS-232. Any service task other than connect is handled as a lost line.
  if (task.TaskType != ttService) return TRS232Transport::RunTask(task);
  if (task.ServiceData == kServiceConnect)
    ConnectSequence();
  else
    LineLost();
  return true;
}

void TModemTransport::ConnectSequence() {
  const std::string id = "[" + std::to_string(GetID()) + "] ";
  LogDebug(id + "TModemTransport.RunTask(msInit) enter");
  bool ok = false;
  try {
    // FOnLine is set before DTR, so a Disconnect that comes during the sequence still hangs up.
    FOnLine = true;
    SetDTR(true);
    Report(msSequenceStart);
    // Dial runs only when Init succeeded. An abort arrives as TAbortError and leaves ok false.
    ok = Init() && Dial();
  } catch (const TAbortError&) {
    LogDebug(id + "TModemTransport.Connect on EAbort");
  } catch (const std::exception& e) {
    LogDebug(id + "TModemTransport.RunTask(msInit): " + e.what());
  }
  // Disarmed on every outcome, so a late abort cannot affect the next connect.
  Disarm();
  if (ok) {
    {
      std::lock_guard rx(FRxLock);
      // The watcher is armed only now, so a NO CARRIER answer to a dial is left to SendCmd and
      // queues no line-lost task.
      FByteWatcher.AddWatch("NO CARRIER");
    }
    FLinkUp = true;  // before the state: a client that joins now hears it either way
    Report(msSequenceEnd);
    Report(stOpen);
  } else if (!Closing()) {
    // Whatever ended it, the line is hung up and the link closed for every client; a link
    // being released hangs up in its Disconnect instead.
    try {
      // The hang-up is not abortable, because the abort signal has just been disarmed and the
      // hang-up must complete.
      Drop(false);
      SetDTR(false);
    } catch (const std::exception& e) {
      LogDebug(id + "TModemTransport.RunTask(msInit) hang-up: " + e.what());
    }
    Report(msSequenceEnd);
    Directory().DestroyDelayedTransport(GetID());
  }
  LogDebug(id + "TModemTransport.RunTask(msInit) leave");
}

void TModemTransport::LineLost() {
  FLinkUp = false;
  AddErrLogTask("модем сообщил NO CARRIER: связь потеряна");
  Directory().SetTransportState(GetID(), msNoCarrier);
}

bool TModemTransport::Init() {
  const std::string id = "[" + std::to_string(GetID()) + "] ";
  LogDebug(id + "TModemTransport.Init Enter");
  Report(msInit);
  std::string init;
  bool hardware;
  {
    std::lock_guard lock(FLock);
    init = FSetup.InitStr;
    hardware = FFlowControl == cfcHardware;
  }
  TModemAnswer a = maNone;
  // Logs the error, reports the last answer as a link state through maToMs, and makes Init fail.
  auto failed = [&] {
    AddErrLogTask("Ошибка инициализаци модема ");
    Report(maToMs(a));
    return false;
  };
  // An empty init string is skipped; any other init string must get OK or Init fails.
  if (!init.empty() && !SendCmd(init + "\r", 2000, kOK, a)) return failed();
  // E0 turns command echo off and V1 asks for word answers, which BufToModemAnswer then parses.
  if (!SendCmd("AT E0 V1\r", 4000, kOK, a)) return failed();
  // The results of &K (flow control: 3 for RTS/CTS, 0 for none) and &D2 (hang up when DTR drops)
  // are ignored, so a modem that refuses them still dials.
  SendCmd(hardware ? "AT&K3\r" : "AT&K0\r", 1000, kOK, a);
  SendCmd("AT&D2\r", 1000, kOK, a);
  LogDebug(id + "TModemTransport.Init Leave");
  return true;
}

bool TModemTransport::Dial() {
  const std::string id = "[" + std::to_string(GetID()) + "] ";
  LogDebug(id + "TModemTransport.Dial Enter");
  const TModemSetup s = Setup();
  // For example, 3 attempts with a 10 s pause make three dials and two pauses, with no pause after
  // the last dial.
  for (std::uint32_t i = 0; i < s.RedialAttempts; ++i) {
    const std::string command = (s.Pulse ? "ATDP" : "ATDT") + s.PhoneNumber + "\r";
    LogDebug(id + "TModemTransport.Dialing " + s.PhoneNumber);
    Report(msDialing);
    TModemAnswer a = maNone;
    // BUSY, NO ANSWER and the like are in the set only so the wait ends early; only CONNECT or
    // CARRIER count as success.
    if (SendCmd(command, s.ConnectionTimeout, kDialAnswers, a) &&
        (a == maConnect || a == maCarrier)) {
      LogDebug(id + "TModemTransport.Dial Leave");
      return true;
    }
    Report(maToMs(a));
    AddErrLogTask("Ошибка при наборе номера: " + maToStr(a));
    // The hang-up between attempts is abortable, so an abort ends the whole Dial loop through
    // TAbortError.
    Drop(true);
    // The pause waits in every case; it ends early only on the abort or the link's close.
    if (i + 1 < s.RedialAttempts) CustomWait(nullptr, s.TimeBetweenAttempts, true);
  }
  LogDebug(id + "TModemTransport.Dial Leave");
  return false;
}

void TModemTransport::Drop(bool abortable) {
  const std::string id = "[" + std::to_string(GetID()) + "] ";
  LogDebug(id + "TModemTransport.Drop Enter");
  TModemAnswer a = maNone;
  try {
    LogDebug(id + "TModemTransport.Drop +++ in");
    // The escape goes without a carriage return, and its result is ignored, as is ATH0's.
    SendCmd("+++", 2000, kOK, a, abortable);
    LogDebug(id + "TModemTransport.Drop +++ out");
    LogDebug(id + "TModemTransport.Drop ath0 in");
    SendCmd("ATH0\r", 2000, kOK, a, abortable);
    LogDebug(id + "TModemTransport.Drop ath0 out");
    // Cleared only when neither command threw. An abort rethrown below leaves it set, so a later
    // Disconnect hangs up again.
    FOnLine = false;
    if (abortable)
      CustomWait(nullptr, 50, true);
    else
      GetClock().Sleep(50);
  } catch (const TAbortError&) {
    throw;
  } catch (const std::exception& e) {
    LogDebug(id + "TModemTransport.Drop: " + e.what());
  }
  LogDebug(id + "TModemTransport.Drop Leave");
}

bool TModemTransport::SendCmd(const std::string& command, std::uint32_t timeoutMs,
                              TModemAnswerSet accepted, TModemAnswer& answer, bool abortable) {
  answer = maNone;
  // An empty command fails at once, with answer left at maNone.
  if (command.empty()) return false;
  const std::string id = "[" + std::to_string(GetID()) + "] ";
  LogDebug(id + "TModemTransport.SendCmd Enter");
  bool result = false;
  TComTransportTask task;
  // A longer command would be cut to the buffer; SetProps keeps the configured commands within it.
  const std::size_t n = std::min<std::size_t>(command.size(), kTaskBufSize);
  std::copy(command.begin(), command.begin() + static_cast<std::ptrdiff_t>(n), task.Buf.begin());
  task.Bufsize = static_cast<std::int32_t>(n);
  if (!Send(task)) {
    LogDebug(id + "TModemTransport.SendCmd " + command + " send ERR");
  } else {
    LogDebug(id + "TModemTransport.SendCmd " + command + " send ok");
    Clock& clock = GetClock();
    const std::uint64_t start = clock.NowMs();
    for (;;) {
      const std::uint64_t elapsed = clock.NowMs() - start;
      // Time left for this read: with a 2000 ms time-out, 2300 ms elapsed gives 0.
      const std::uint32_t left =
          elapsed >= timeoutMs ? 0 : static_cast<std::uint32_t>(timeoutMs - elapsed);
      if (!ReceiveText(left, abortable)) {
        LogDebug(id + "TModemTransport.SendCmd receive ERR");
        break;
      }
      LogDebug(id + "TModemTransport.SendCmd receive ok");
      // Each quiet-ended chunk is parsed as one answer. An unwanted one, such as OK to a dial,
      // keeps the loop reading until the time runs out.
      answer = BufToModemAnswer(FTempBuf.data(), FTempBufSize);
      if (InSet(accepted, answer)) {
        LogDebug(id + "TModemTransport.SendCmd AAnswer in AAnswers");
        result = true;
        break;
      }
      LogDebug(id + "TModemTransport.SendCmd AAnswer NOT in AAnswers");
      if (clock.NowMs() - start > timeoutMs) break;
    }
  }
  // An "OK" where the command wanted another answer tells no failure of its own.
  if (!result && answer == maOK) answer = maNone;
  LogDebug(id + "TModemTransport.SendCmd Leave");
  return result;
}

bool TModemTransport::ReceiveText(std::uint32_t ms, bool abortable) {
  FTempBufSize = 0;
  // True from CustomWait means no byte came within ms.
  if (CustomWait(&FRxChar, ms, abortable)) return false;
  for (;;) {
    const int n = FBuffer.Take(FTempBuf.data() + FTempBufSize,
                               kTaskBufSize - static_cast<int>(FTempBufSize));
    FTempBufSize += static_cast<std::uint32_t>(n);
    // Stops when FTempBuf is full; the rest stays in FBuffer for the next read.
    if (FTempBufSize >= kTaskBufSize) break;
    if (FBuffer.Count() > 0) continue;
    // 55 ms without a new byte ends the answer, so "\r\nOK\r\n" arriving in two chunks 10 ms apart
    // is read as one.
    if (CustomWait(&FRxChar, kAnswerQuietMs, abortable)) break;
  }
  return FTempBufSize > 0;
}

bool TModemTransport::Send(TComTransportTask& task) {
  const std::string id = "[" + std::to_string(GetID()) + "] ";
  LogDebug(id + "TModemTransport.Send enter");
  const bool ok = TRS232Transport::Send(task);
  LogDebug(id + "TModemTransport.Send leave");
  return ok;
}

bool TModemTransport::Recieve(TComTransportTask& task, std::int32_t answerDelay,
                              std::int32_t byteTimeout) {
  const std::string id = "[" + std::to_string(GetID()) + "] ";
  LogDebug(id + "TModemTransport.Recieve enter");
  const bool ok = TRS232Transport::Recieve(task, answerDelay, byteTimeout);
  LogDebug(id + "TModemTransport.Recieve leave");
  return ok;
}

void TModemTransport::RxChar() {
  std::uint8_t chunk[256];
  bool received = false, lost = false;
  {
    std::lock_guard lock(FRxLock);
    // Reads until the port holds no input or the watcher has fired.
    while (!lost && FComPort->InputCount() > 0) {
      const int n = FComPort->Read(chunk, sizeof chunk);
      if (n <= 0) break;
      received = true;
      for (int k = 0; k < n; ++k) {
        FBuffer.SetItem(chunk[k]);
        // A zero from Process is taken as the watched text having come.
        if (FByteWatcher.Process(chunk[k]) == 0) {
          // The line is gone: what came with it is no answer, and nothing more is watched
          // until the next connect.
          lost = true;
          FBuffer.Clear();
          FByteWatcher.Clear();
          break;
        }
      }
    }
  }
  // The task is queued after FRxLock is released.
  if (lost) {
    TBaseTransportTask* task = CreateTask();
    task->TaskType = ttService;
    task->ServiceData = kServiceLineLost;
    PutTaskFirst(task);
  }
  if (received) {
    // Marks the time of the latest byte, which the base RunTask counts the frame pause from. The
    // signal then wakes ReceiveText or Recieve.
    MarkLineBusy();
    FRxChar.Set();
  }
}

}  // namespace tarvo

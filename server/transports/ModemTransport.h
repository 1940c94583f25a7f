#pragma once
// A dial-up line: a Hayes modem on a serial port. Connect opens the port and queues the connect
// sequence (DTR, initialisation, dialling with attempts and pauses), which reports its progress
// to the clients as link states and opens or closes the link itself; once the line is up, the
// received bytes are watched for "NO CARRIER". Data tasks run as on RS-232.

#include <atomic>
#include <mutex>
#include <string>

#include "server/transports/ByteWatcher.h"
#include "server/transports/ModemAnswer.h"
#include "server/transports/RS232Transport.h"

namespace tarvo {

// The ServiceData of the modem's own tasks.
inline constexpr std::uint32_t kServiceConnect = 5;   // msInit: the connect sequence
inline constexpr std::uint32_t kServiceLineLost = 8;  // "NO CARRIER" came on an open line

// The longest time a client may give for the dial and for the pause between attempts.
inline constexpr std::int64_t kModemMaxSeconds = 1000;
inline constexpr std::uint32_t kModemMaxAttempts = 100;

class TModemTransport : public TRS232Transport {
 public:
  explicit TModemTransport(IWorkerDirectory& directory, Clock& clock = SystemClock(),
                           const SerialPortMaker& makePort = {});
  ~TModemTransport() override;

  bool RunTask(TBaseTransportTask& task) override;
  // [1]..[6] as RS-232; [7] init command, [8] pulse dialling, [9] number, [10] dial time-out
  // in s, [11] dial attempts, [12] pause between attempts in s, [13] redial when dropped,
  // [14] most idle time, [15] modem emulation. A command that would not fit a task's buffer is
  // refused (std::invalid_argument) and nothing changes.
  void SetProps(const Variant& props) override;
  // The same type, port, speed, flow control and number.
  bool CompareProps(const Variant& props) override;
  bool Connect(Event* abortEvent) override;
  void Disconnect() override;
  void RxChar() override;
  bool Send(TComTransportTask& task) override;
  bool Recieve(TComTransportTask& task, std::int32_t answerDelay,
               std::int32_t byteTimeout) override;
  void AbortConnecting() override;
  bool LinkUp() override { return FLinkUp.load(); }

  // Sends one command and waits up to timeoutMs for an answer of the set; `answer` is what
  // came (maNone when nothing or nothing wanted came). An abortable call ends with
  // TAbortError on the clients' abort or when the link closes.
  bool SendCmd(const std::string& command, std::uint32_t timeoutMs, TModemAnswerSet accepted,
               TModemAnswer& answer, bool abortable = true);
  bool Init();
  bool Dial();
  void Drop(bool abortable);

  // The settings as read (tests).
  struct TModemSetup {
    std::string InitStr, PhoneNumber;
    bool Pulse = false, RedialIfDropped = false, ModemEmulMode = false;
    std::uint32_t ConnectionTimeout = 0, RedialAttempts = 1, TimeBetweenAttempts = 0;
    std::uint32_t MaxIdleTime = 0;
  };
  TModemSetup Setup();

 private:
  void ConnectSequence();
  void LineLost();
  void Report(std::int32_t state);
  // What came within ms into FTempBuf, ended by 55 ms of quiet; false when nothing came.
  bool ReceiveText(std::uint32_t ms, bool abortable);
  void SetDTR(bool on);
  void Disarm();

  TModemSetup FSetup;  // under FLock
  TByteWatcher FByteWatcher;  // under FRxLock: fed by the port's event thread
  // The clients' abort reaches this link through its own signal, armed from Connect to the
  // end of the connect sequence.
  std::mutex FDialLock;
  bool FDialling = false;
  Event FDialAbort{true};
  std::atomic<bool> FLinkUp{false};
  // Off line again after a hang-up; Disconnect hangs up only a line the sequence left on.
  std::atomic<bool> FOnLine{false};
};

}  // namespace tarvo

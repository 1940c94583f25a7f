#pragma once
// The serial-port part of the serial links: the port, its settings, the receive queue filled by
// the port's event thread, and opening and closing the port.

#include <atomic>
#include <cstdint>
#include <string>

#include <memory>
#include <mutex>

#include "platform/serial/ISerialPort.h"
#include "platform/sync/Event.h"
#include "server/core/BaseTransport.h"
#include "server/core/ServerSettings.h"
#include "server/core/TransportSpeed.h"
#include "server/transports/ByteBuffer.h"
#include "server/transports/Delay.h"

namespace tarvo {

// A transport task with the timing it was queued with.
struct TComTransportTask : TBaseTransportTask {
  std::int32_t AnswerDelay = 0;
  std::int32_t ByteTimeout = 0;
  std::int32_t LastByteTime = 0;
};

class TComTransport : public TBaseTransport {
 public:
  // An empty maker gives the real serial port.
  TComTransport(IWorkerDirectory& directory, TTransportType type, Clock& clock = SystemClock(),
                const SerialPortMaker& makePort = {});
  ~TComTransport() override;

  std::string MainConnectionOptions() override;
  TLinkPort LinkPort() override;
  bool Connect(Event* abortEvent) override;
  void Disconnect() override;
  TBaseTransportTask* CreateTask() override;

  // Run on the port's event thread.
  virtual void RxChar();
  virtual void TxEmpty();

  // The settings as read (for tests and logs).
  std::int32_t AnswerDelay() {
    std::lock_guard l(FLock);
    return FAnswerDelay;
  }
  std::int32_t ByteTimeout() {
    std::lock_guard l(FLock);
    return FByteTimeout;
  }
  std::uint8_t ByteTimeoutMultiplier() const { return FByteTimeoutMultiplier; }
  bool AnswerEndsByLength() const { return FAnswerEndsByLength; }
  const std::string& Port() const { return FPort; }

  // The line as the server's window names it, read under the lock: the port as the client gave
  // it, the device it resolved to and the speed in bit/s (-1: an index without a rate).
  struct TLineInfo {
    std::string Port, Device;
    std::int32_t Baud = 0;
  };
  TLineInfo LineInfo();

 protected:
  // Reads the port name: COMn or a path, resolved to the device's real path.
  std::string ResolvedPort(const Variant& name);
  // Throws away what is left of earlier answers, in the driver and in the queue, so that a late
  // tail cannot open the next answer.
  void DiscardInput();
  // The line was busy just now: the port opened, a byte came, a frame left the UART.
  void MarkLineBusy() { FLineBusyAt.store(LineClockNs(), std::memory_order_relaxed); }

  // The settings file as it was when this transport was created (read once per creation).
  const TServerSettings FCreationSettings;
  std::unique_ptr<ISerialPort> FComPort;
  std::int32_t FAnswerDelay = 1000;
  std::int32_t FRetries = 1;
  std::int32_t FByteTimeout = 3;
  std::int32_t FSpeed = ts19200;
  std::string FPort = "COM1";
  std::string FDevice;  // FPort resolved: what identifies the link
  std::int32_t FFlowControl = cfcNone;
  std::uint8_t FByteTimeoutMultiplier = 5;
  // Off, a task's answer rule is dropped when it is queued and every answer ends by quiet time.
  bool FAnswerEndsByLength = true;
  TByteBuffer FBuffer;
  // Held by RxChar from reading the port to queueing the bytes and by DiscardInput, so that
  // bytes read before a discard cannot be queued after it.
  std::mutex FRxLock;
  Event FRxChar{false};
  // When the line was last busy, on LineClockNs(): the pause before a frame counts from here,
  // so a line that has been quiet for long enough (after a time-out, on a link just opened)
  // does not wait again.
  std::atomic<std::int64_t> FLineBusyAt{0};
  Event FTxEmpty{false};
  std::int32_t FDelay = 3;
};

}  // namespace tarvo

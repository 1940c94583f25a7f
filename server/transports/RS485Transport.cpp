/*
 * Runs the RS-232 exchange on RS-485, with RTS as transmit enable. Connect tries the driver's
 * RS-485 mode with a hold time. Where that mode is refused, Send raises RTS itself, writes the
 * frame, waits the hold and drops RTS. AddTask stamps each task with the current last-byte time
 * before the RS-232 defaults apply.
 */
#include "server/transports/RS485Transport.h"

#include <algorithm>

#include "server/core/LogKeeper.h"
#include "server/transports/Delay.h"

namespace tarvo {

TRS485Transport::TRS485Transport(IWorkerDirectory& directory, Clock& clock,
                                 const SerialPortMaker& makePort)
    : TRS232Transport(directory, ttRS485, clock, makePort) {
  // The creation settings are read once, when the link is built.
  FEthernetRs = FCreationSettings.EthernetRs;
  FKernelRs485Allowed = FCreationSettings.KernelRs485;
  Start();
}

TRS485Transport::~TRS485Transport() {
  Shutdown();
}

void TRS485Transport::SetProps(const Variant& props) {
  LogDebug("[" + std::to_string(GetID()) + "] TRS485Transport.SetProps(" + PropsToStr(props) + ")");
  const SafeArray& a = props.Array();
  const std::string port = a.At(1).ToString();
  const std::string device = ResolvedPort(a.At(1));
  const std::int32_t speed = a.At(2).ToInt32();
  const std::int32_t answerDelay = Millis(a.At(3));
  const std::int32_t byteTimeout = Millis(a.At(4));
  const std::int32_t retries = a.At(5).ToInt32();
  std::lock_guard lock(FLock);
  if (FClosing) return;
  FPort = port;
  FDevice = device;
  FSpeed = speed;
  FFlowControl = cfcNone;
  FAnswerDelay = answerDelay;
  FByteTimeout = std::max(SpeedCharGap(speed), byteTimeout);
  FRetries = retries;
  // The hold is at least one character gap at this speed.
  FLastByteTime = std::max(SpeedCharGap(speed), 0);
}

bool TRS485Transport::Connect(Event* abortEvent) {
  if (!TComTransport::Connect(abortEvent)) return false;
  std::int32_t hold;
  std::string port;
  {
    std::lock_guard lock(FLock);
    // The hold is raised to at least FDelay, then copied out so the driver call runs outside
    // FLock.
    FLastByteTime = std::max(FLastByteTime, FDelay);
    hold = FLastByteTime;
    port = FDevice.empty() ? FPort : FDevice;
  }
  // Kernel mode is used only when it is allowed and the driver accepts the hold.
  const bool kernel = FKernelRs485Allowed && FComPort->SetKernelRs485(hold);
  {
    std::lock_guard lock(FLock);
    FKernelRts = kernel;
    FKernelHold = kernel ? hold : -1;
  }
  if (kernel) {
    LogAction("[" + std::to_string(GetID()) + "] Порт " + port +
              ": RTS переключает драйвер (режим RS-485 ядра)");
  } else {
    FComPort->SetRTS(false);  // receiving until the first frame
    LogAction("[" + std::to_string(GetID()) + "] Порт " + port + ": RTS переключает сервер");
  }
  return true;
}

bool TRS485Transport::CompareProps(const Variant& props) {
  return SamePortAndSpeed(props);
}

void TRS485Transport::AddTask(TBaseTransportTask* task) {
  {
    std::lock_guard lock(FLock);
    static_cast<TComTransportTask*>(task)->LastByteTime = FLastByteTime;
  }
  TRS232Transport::AddTask(task);
}

bool TRS485Transport::Send(TComTransportTask& task) {
  std::int32_t hold, kernelHold;
  bool kernel;
  {
    std::lock_guard lock(FLock);
    // Over Ethernet, the frame's byte count is used as the hold.
    hold = FEthernetRs ? task.Bufsize : FLastByteTime;
    kernel = FKernelRts;
    kernelHold = FKernelHold;
  }
  if (kernel) {
    // The driver raises RTS with the first bit and drops it hold ms after the last one.
    if (hold != kernelHold && FComPort->SetKernelRs485(hold)) {
      std::lock_guard lock(FLock);
      FKernelHold = hold;
    }
    return TRS232Transport::Send(task);
  }
  FComPort->SetRTS(true);
  bool sent = false;
  try {
    sent = TRS232Transport::Send(task);  // returns once the frame has left the UART
    DelayApply(hold);                    // the line settles before the transmitter lets go of it
  } catch (...) {
    FComPort->SetRTS(false);
    throw;
  }
  FComPort->SetRTS(false);
  return sent;
}

}  // namespace tarvo

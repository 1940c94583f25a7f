/*
 * Opens and closes the serial port from the transport's settings, and moves bytes from the port's
 * event thread into the receive ring. The receiver is woken through FRxChar, and FTxEmpty is set
 * when the port reports its output empty. Port settings are read under FLock, while queueing and
 * discarding received bytes share FRxLock.
 */
#include "server/transports/ComTransport.h"

#include "common/Paths.h"
#include "platform/serial/PortName.h"
#include "platform/serial/SerialPort.h"
#include "server/core/LogKeeper.h"

namespace tarvo {

TComTransport::TComTransport(IWorkerDirectory& directory, TTransportType type, Clock& clock,
                             const SerialPortMaker& makePort)
    : TBaseTransport(directory, type, clock),
      FCreationSettings(ReadServerSettings(GetIniFileName(false))),
      FComPort(makePort ? makePort() : std::make_unique<SerialPort>()) {
  FByteTimeoutMultiplier = static_cast<std::uint8_t>(FCreationSettings.ByteTimeoutMultiplier);
  FAnswerEndsByLength = FCreationSettings.AnswerEndsByLength;
  LogAction("[" + std::to_string(GetID()) + "] " +
            (FAnswerEndsByLength
                 ? "Ответ кончается, как только он полон по длине кадра; если длина неизвестна, "
                   "то после паузы на линии"
                 : "Ответ кончается после паузы на линии"));
  // The handlers capture this, so the destructor closes the port after Shutdown.
  FComPort->SetHandlers([this] { RxChar(); }, [this] { TxEmpty(); });
}

TComTransport::~TComTransport() {
  Shutdown();
  // A failed close is only logged, since a destructor must not throw.
  try {
    FComPort->Close();
  } catch (const std::exception&) {
    LogDebug("[" + std::to_string(GetID()) + "] Exception TComTransport.Destroy on FComPort.Free");
  }
}

std::string TComTransport::MainConnectionOptions() {
  std::lock_guard lock(FLock);
  return "Port: " + FPort + "; Speed: " + std::to_string(SpeedBitsPerSecond(FSpeed));
}

TBaseTransport::TLinkPort TComTransport::LinkPort() {
  TLineInfo line = LineInfo();
  // A port that did not resolve to a device is identified by its own name.
  if (line.Device.empty()) line.Device = line.Port;
  return {std::move(line.Port), std::move(line.Device)};
}

TComTransport::TLineInfo TComTransport::LineInfo() {
  std::lock_guard lock(FLock);
  return {FPort, FDevice, SpeedBitsPerSecond(FSpeed)};
}

std::string TComTransport::ResolvedPort(const Variant& name) {
  return ResolvePortName(name.ToString(), GetIniFileName(false));
}

bool TComTransport::Connect(Event*) {
  LogAction("[" + std::to_string(GetID()) + "] Подключение транспорта " +
            std::string(TransportTypeName(GetTransportType())) + " (" + MainConnectionOptions() +
            ")");
  std::string device, port;
  int baud;
  bool hardware;
  {
    std::lock_guard lock(FLock);
    port = FPort;
    baud = SpeedBitsPerSecond(FSpeed);
    // A speed index without a rate gives -1, as tsOther does in the speed table.
    if (baud < 0) {
      AddErrLogTask("скорость с индексом " + std::to_string(FSpeed) +
                    " не задаёт частоту порта; подключение невозможно");
      return false;
    }
    // The character gap follows the speed, 3 ms at 19200 bit/s.
    FDelay = SpeedCharGap(FSpeed);
    hardware = FFlowControl == cfcHardware;
    device = FDevice.empty() ? FPort : FDevice;
  }
  try {
    FComPort->Open(device, baud, hardware);
    // The pause before the first frame counts from the moment the port opened.
    MarkLineBusy();
  } catch (const std::exception& e) {
    // How COMn (or a link to the device) came to the path that failed: the settings file is
    // the usual suspect once a line moves to other hardware.
    const std::string how = ExplainPortName(port, GetIniFileName(false));
    AddErrLogTask(how.empty() ? e.what() : std::string(e.what()) + "; " + how);
    return false;
  }
  return true;
}

void TComTransport::Disconnect() {
  try {
    FComPort->Close();
  } catch (const std::exception&) {
    LogDebug("[" + std::to_string(GetID()) +
             "] Exception in TComTransport.Disconnect on FComPort.Close");
  }
}

TBaseTransportTask* TComTransport::CreateTask() {
  return Directory().AddToGarbage(std::make_unique<TComTransportTask>());
}

void TComTransport::RxChar() {
  std::uint8_t chunk[256];
  bool received = false;
  {
    std::lock_guard lock(FRxLock);
    // Reads in 256-byte chunks until the driver reports nothing waiting or a read returns no
    // bytes.
    while (FComPort->InputCount() > 0) {
      const int n = FComPort->Read(chunk, sizeof chunk);
      if (n <= 0) break;
      // A full ring drops the newest bytes and keeps the oldest.
      for (int k = 0; k < n; ++k) FBuffer.SetItem(chunk[k]);
      received = true;
    }
  }
  // Only bytes wake the receiver: a report of bytes that the purge before a frame already threw
  // away would otherwise start the answer early, and its byte time-out would end it empty.
  if (received) {
    MarkLineBusy();
    FRxChar.Set();
  }
}

void TComTransport::DiscardInput() {
  std::lock_guard lock(FRxLock);
  // The purge and the clear happen under FRxLock, and the pending wake-up is reset, so bytes read
  // before the discard cannot open the next answer.
  FComPort->PurgeInput();
  FBuffer.Clear();
  FRxChar.Reset();
}

void TComTransport::TxEmpty() {
  FTxEmpty.Set();
}

}  // namespace tarvo

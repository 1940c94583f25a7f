#include "server/transports/USBTransport.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "server/core/LogKeeper.h"

namespace tarvo {

namespace {

// A failure of an exchange with its text for the action log.
class TUsbLinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr const char* kNotConnected = "USB устройство не подключено.";
// How long one read that empties the device before a frame waits for a stale answer.
constexpr std::uint32_t kDrainTimeoutMs = 2;
// Stale answers read away before one frame at most: a device that keeps sending cannot hold
// the link.
constexpr int kDrainReads = 16;

std::string Hex4(std::uint16_t v) {
  char s[8];
  std::snprintf(s, sizeof s, "%04X", v);
  return s;
}

std::string Reason(const UsbResult& r) {
  return r.Error.empty() ? std::string() : " (" + r.Error + ")";
}

}  // namespace

TUSBTransport::TUSBTransport(IWorkerDirectory& directory, IUsbContext& usb, Clock& clock)
    : TBaseTransport(directory, ttUSB, clock),
      FTesdroveDetector(usb),
      FUsbBulkDevice(usb),
      FUsb(usb) {
  FTesdroveDetector.SetOnChange(
      [this](TTesdroveDetector& sender, const UsbDeviceInfo& device, bool arrived) {
        OnDetectorChanged(sender, device, arrived);
      });
  Start();
}

TUSBTransport::~TUSBTransport() {
  // The detector first: a notice under way ends before anything of the link goes.
  FTesdroveDetector.Stop();
  Shutdown();
  FUsbBulkDevice.close();
}

std::int32_t TUSBTransport::TimeoutMs(const Variant& v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v.ToInt64(), kMinTimeoutMs,
                                                            kMaxDelayMs));
}

void TUSBTransport::SetProps(const Variant& props) {
  LogDebug("[" + std::to_string(GetID()) + "] TUSBTransport.SetProps (" + PropsToStr(props) +
           ")");
  const SafeArray& a = props.Array();
  const auto vid = static_cast<std::uint16_t>(a.At(1).ToInt64() & 0xFFFF);
  const auto pid = static_cast<std::uint16_t>(a.At(2).ToInt64() & 0xFFFF);
  const std::int32_t readTimeout = TimeoutMs(a.At(3));
  const std::int32_t writeTimeout = TimeoutMs(a.At(4));
  const std::int32_t config = a.At(5).ToInt32();
  const std::int32_t iface = a.At(6).ToInt32();
  std::lock_guard lock(FLock);
  if (FClosing) return;
  FVid = vid;
  FPid = pid;
  FReadTimeout = readTimeout;
  FWriteTimeout = writeTimeout;
  FConfig = config;
  FIface = iface;
}

bool TUSBTransport::CompareProps(const Variant& props) {
  try {
    const SafeArray& a = props.Array();
    std::lock_guard lock(FLock);
    return a.At(0).ToInt32() == ttUSB && (a.At(1).ToInt64() & 0xFFFF) == FVid &&
           (a.At(2).ToInt64() & 0xFFFF) == FPid && a.At(5).ToInt32() == FConfig &&
           a.At(6).ToInt32() == FIface;
  } catch (const std::exception&) {
    return false;  // an array that names no link of ours
  }
}

std::string TUSBTransport::MainConnectionOptions() {
  std::lock_guard lock(FLock);
  return "Vid: " + Hex4(FVid) + "; Pid: " + Hex4(FPid) + "; Config: " + std::to_string(FConfig) +
         "; Iface: " + std::to_string(FIface);
}

TBaseTransport::TLinkPort TUSBTransport::LinkPort() {
  std::lock_guard lock(FLock);
  TLinkPort port{Hex4(FVid) + ":" + Hex4(FPid), {}};
  if (FOpenDevice.Address != 0) {
    char dev[32];
    std::snprintf(dev, sizeof dev, "/dev/bus/usb/%03d/%03d", FOpenDevice.Bus,
                  FOpenDevice.Address);
    port.Device = dev;
  } else {
    port.Device = port.Port;
  }
  return port;
}

bool TUSBTransport::Connect(Event*) {
  LogAction("[" + std::to_string(GetID()) + "] Подключение транспорта USB (" +
            MainConnectionOptions() + ")");
  std::uint16_t vid, pid;
  std::int32_t config, iface;
  {
    std::lock_guard lock(FLock);
    vid = FVid;
    pid = FPid;
    config = FConfig;
    iface = FIface;
  }
  // Watched before the open, so that a departure just after it is not missed.
  FTesdroveDetector.Watch(vid, pid);
  if (!FUsbBulkDevice.connected()) {
    // A failed open leaves nothing open: the factory lets the link go anyway.
    auto fail = [&](const std::string& text, const std::string& why) {
      FUsbBulkDevice.close();
      AddErrLogTask(why.empty() ? text : text + " (" + why + ")");
      return false;
    };
    if (TUsbBulkDevice::getDeviceCount(FUsb) == 0) return fail("Usb устройство не найдено.", "");
    std::string why;
    if (!FUsbBulkDevice.open(vid, pid, config, why))
      return fail("Не удалось открыть USB порт.", why);
    std::vector<std::uint8_t> in, out;
    if (FUsbBulkDevice.inputEndpoints(in, iface) == 0 ||
        FUsbBulkDevice.outputEndpoints(out, iface) == 0)
      return fail("Ошибка конфигурации Tesdrove.", "");
    if (!FUsbBulkDevice.selectInterface(iface, why))
      return fail("Ошибка при установке интерфейса Tedsrove.", why);
    std::lock_guard lock(FLock);
    input_endpoint = in.front();
    output_endpoint = out.front();
    FOpenDevice = FUsbBulkDevice.info();
    FGoneQueued = false;
  }
  ClearBuffer();
  return true;
}

void TUSBTransport::Disconnect() {
  FUsbBulkDevice.close();
  ClearBuffer();
  std::lock_guard lock(FLock);
  FOpenDevice = {};
}

void TUSBTransport::AddTask(TBaseTransportTask* task) {
  {
    std::lock_guard lock(FLock);
    if (!FClosing) {
      task->RetriesLeft = 0;
      task->TaskType = ttData;
    }
  }
  TBaseTransport::AddTask(task);
}

TBaseTransportTask* TUSBTransport::CreateTask() {
  return Directory().AddToGarbage(std::make_unique<TUSBTransportTask>());
}

void TUSBTransport::OnDetectorChanged(TTesdroveDetector&, const UsbDeviceInfo& device,
                                      bool arrived) {
  // Another adapter of the same kind coming or going leaves this link alone.
  if (arrived) return;
  {
    std::lock_guard lock(FLock);
    if (FClosing || FGoneQueued || FOpenDevice.Address == 0 || FOpenDevice.Bus != device.Bus ||
        FOpenDevice.Address != device.Address)
      return;
    FGoneQueued = true;
  }
  // Closed by the link's own thread between two tasks, never under a running transfer.
  TBaseTransportTask* task = CreateTask();
  task->TaskType = ttService;
  task->ServiceData = kUsbDeviceGone;
  TBaseTransport::AddTask(task);
}

void TUSBTransport::DeviceGone() {
  Disconnect();
  AddErrLogTask("USB устройство отключено.");
  // Every client of the link learns that it dropped, and the factory lets it go.
  Directory().SetTransportState(GetID(), stClosed);
}

void TUSBTransport::WaitTransfer(Event& done, std::uint32_t ms) {
  // Ends at once when the link closes or the server stops: the transfer is then cancelled.
  CustomWait(&done, ms, true);
}

void TUSBTransport::DrainInput() {
  std::uint8_t stale[kReadSize];
  std::uint8_t ep;
  {
    std::lock_guard lock(FLock);
    ep = input_endpoint;
  }
  auto wait = [this](Event& done, std::uint32_t ms) { WaitTransfer(done, ms); };
  for (int k = 0; k < kDrainReads; ++k) {
    const UsbResult r = FUsbBulkDevice.read(stale, kReadSize, kDrainTimeoutMs, ep, wait);
    if (r.Transferred == 0) break;
    LogDebug("[" + std::to_string(GetID()) + "] TUSBTransport.DrainInput: " +
             std::to_string(r.Transferred) + " stale bytes dropped");
  }
}

void TUSBTransport::Write(const std::uint8_t* bytes, int count) {
  if (!FUsbBulkDevice.connected()) throw TUsbLinkError(kNotConnected);
  std::uint32_t timeout;
  std::uint8_t ep;
  {
    std::lock_guard lock(FLock);
    timeout = static_cast<std::uint32_t>(FWriteTimeout);
    ep = output_endpoint;
  }
  const UsbResult r = FUsbBulkDevice.write(
      bytes, count, ep, timeout, [this](Event& done, std::uint32_t ms) { WaitTransfer(done, ms); });
  if (r.Status != UsbStatus::Completed || r.Transferred != count)
    throw TUsbLinkError("Ошибка записи в USB устройство: передано " +
                        std::to_string(r.Transferred) + " байт из " + std::to_string(count) +
                        Reason(r));
}

std::int32_t TUSBTransport::Read() {
  if (!FUsbBulkDevice.connected()) throw TUsbLinkError(kNotConnected);
  std::uint32_t timeout;
  std::uint8_t ep;
  {
    std::lock_guard lock(FLock);
    timeout = static_cast<std::uint32_t>(FReadTimeout);
    ep = input_endpoint;
  }
  const int room = std::min<int>(kReadSize, static_cast<int>(FReadBuffer.size()) - FCountByte);
  const UsbResult r =
      FUsbBulkDevice.read(FReadBuffer.data() + FCountByte, room, timeout, ep,
                          [this](Event& done, std::uint32_t ms) { WaitTransfer(done, ms); });
  // What came before a time-out (or before the device sent more than one read takes) is the
  // answer as far as it goes.
  FCountByte += r.Transferred;
  if (r.Transferred > 0) return r.Transferred;
  return r.Status == UsbStatus::Completed ? 0 : -1;
}

bool TUSBTransport::RunTask(TBaseTransportTask& task) {
  if (task.TaskType == ttService) {
    if (task.ServiceData == kUsbDeviceGone) DeviceGone();
    return true;
  }
  FTempBufSize = 0;
  try {
    if (!FUsbBulkDevice.connected()) throw TUsbLinkError(kNotConnected);
    // A late answer to an earlier frame would otherwise be taken as this frame's answer.
    DrainInput();
    Write(task.Buf.data(), std::clamp(task.Bufsize, 0, kTaskBufSize));
    ClearBuffer();
    std::int32_t n = Read();
    if (n < 0) n = 0;  // nothing within the time-out: the master judges the empty answer
    std::copy(FReadBuffer.begin(), FReadBuffer.begin() + n, FTempBuf.begin());
    FTempBufSize = static_cast<std::uint32_t>(n);
    return true;
  } catch (const TAbortError&) {
    throw;
  } catch (const std::exception& e) {
    AddErrLogTask(e.what());
    return false;
  }
}

std::uint16_t TUSBTransport::Vid() {
  std::lock_guard lock(FLock);
  return FVid;
}
std::uint16_t TUSBTransport::Pid() {
  std::lock_guard lock(FLock);
  return FPid;
}
std::int32_t TUSBTransport::Config() {
  std::lock_guard lock(FLock);
  return FConfig;
}
std::int32_t TUSBTransport::Iface() {
  std::lock_guard lock(FLock);
  return FIface;
}
std::int32_t TUSBTransport::ReadTimeout() {
  std::lock_guard lock(FLock);
  return FReadTimeout;
}
std::int32_t TUSBTransport::WriteTimeout() {
  std::lock_guard lock(FLock);
  return FWriteTimeout;
}

}  // namespace tarvo

#pragma once
// A link to an instrument behind a USB adapter with one bulk IN and one bulk OUT endpoint: each
// task is one bulk write of the frame and one bulk read of the answer.

#include <array>
#include <cstdint>
#include <string>

#include "platform/usb/Usb.h"
#include "server/core/BaseTransport.h"
#include "server/transports/TesdroveDetector.h"
#include "server/transports/UsbBulkDevice.h"

namespace tarvo {

struct TUSBTransportTask : TBaseTransportTask {};

// The service task a departure of the link's own device queues.
inline constexpr std::uint32_t kUsbDeviceGone = 1;

class TUSBTransport : public TBaseTransport {
 public:
  // The adapter's identifiers as made.
  static constexpr std::uint16_t kDefaultVid = 0x9812;
  static constexpr std::uint16_t kDefaultPid = 0x4001;
  // A bulk time-out of 0 means "for ever" to the stack, so none is below 1 ms.
  static constexpr std::int32_t kMinTimeoutMs = 1;
  // The most one read takes of an answer.
  static constexpr int kReadSize = 512;

  explicit TUSBTransport(IWorkerDirectory& directory, IUsbContext& usb = SystemUsb(),
                         Clock& clock = SystemClock());
  ~TUSBTransport() override;

  bool RunTask(TBaseTransportTask& task) override;
  std::string MainConnectionOptions() override;
  TLinkPort LinkPort() override;
  void AddTask(TBaseTransportTask* task) override;
  // [1] vendor, [2] product, [3] read time-out, [4] write time-out, [5] configuration,
  // [6] interface. Raises VariantError when an element cannot be read.
  void SetProps(const Variant& props) override;
  bool Connect(Event* abortEvent) override;
  void Disconnect() override;
  // The same type, identifiers, configuration and interface; the time-outs do not count.
  bool CompareProps(const Variant& props) override;
  TBaseTransportTask* CreateTask() override;

  // An arrival or departure of a device with the link's identifiers, on the stack's thread.
  void OnDetectorChanged(TTesdroveDetector& sender, const UsbDeviceInfo& device, bool arrived);

  std::uint16_t Vid();
  std::uint16_t Pid();
  std::int32_t Config();
  std::int32_t Iface();
  std::int32_t ReadTimeout();
  std::int32_t WriteTimeout();

 private:
  // Throw TUsbLinkError with the action log's text.
  void Write(const std::uint8_t* bytes, int count);
  std::int32_t Read();
  // Throws away what the device still holds of earlier answers.
  void DrainInput();
  void ClearBuffer() { FCountByte = 0; }
  // The link's own device left: closed between tasks, and the clients learn the link dropped.
  void DeviceGone();
  void WaitTransfer(Event& done, std::uint32_t ms);
  static std::int32_t TimeoutMs(const Variant& v);

  TTesdroveDetector FTesdroveDetector;
  TUsbBulkDevice FUsbBulkDevice;
  IUsbContext& FUsb;
  std::uint16_t FVid = kDefaultVid;
  std::uint16_t FPid = kDefaultPid;
  std::int32_t FIface = 0;
  std::int32_t FConfig = 1;
  std::uint8_t input_endpoint = 0;
  std::uint8_t output_endpoint = 0;
  std::int32_t FCountByte = 0;
  std::array<std::uint8_t, 1024> FReadBuffer{};
  std::int32_t FReadTimeout = 500;
  std::int32_t FWriteTimeout = 500;
  // Where the open device sits, for the detector: guarded by FLock.
  UsbDeviceInfo FOpenDevice;
  bool FGoneQueued = false;  // guarded by FLock: one departure notice per open
};

}  // namespace tarvo

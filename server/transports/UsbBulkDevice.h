#pragma once
// The USB adapter as the link sees it: opened by its identifiers, its configuration and
// interface, the bulk endpoints of that interface and one bulk transfer at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/Usb.h"

namespace tarvo {

// Used by one thread at a time: the factory's while it opens or closes the link, the link's own
// while it exchanges (the factory suspends it before it closes).
class TUsbBulkDevice {
 public:
  // Waits for a transfer's end up to ms; it may raise to give the transfer up, which is then
  // cancelled before the error goes on.
  using TWait = std::function<void(Event& done, std::uint32_t ms)>;

  explicit TUsbBulkDevice(IUsbContext& usb);
  ~TUsbBulkDevice();
  TUsbBulkDevice(const TUsbBulkDevice&) = delete;
  TUsbBulkDevice& operator=(const TUsbBulkDevice&) = delete;

  static bool isUsbLibInstalled(IUsbContext& usb);
  // One "VID = 0x… PID = 0x…" line per device, in bus and address order.
  static std::vector<std::string> getDeviceList(IUsbContext& usb);
  static int getDeviceCount(IUsbContext& usb);

  // Closes, then opens the first device with these identifiers and sets the configuration;
  // false with the stack's reason in `why` when either fails (the device is closed again).
  bool open(std::uint16_t vid, std::uint16_t pid, int configuration, std::string& why);
  // Sets the configuration unless it is the active one already: setting it again would reset
  // the device's interfaces under other users.
  bool setConfiguration(int value, std::string& why);
  // Claims the interface, detaching a kernel driver that holds it first.
  bool selectInterface(int number, std::string& why);
  bool releaseInterface();
  // The bulk endpoints of the interface in descriptor order; their count.
  int inputEndpoints(std::vector<std::uint8_t>& list, int number);
  int outputEndpoints(std::vector<std::uint8_t>& list, int number);

  // One bulk transfer; the result tells the bytes moved also when it timed out or failed.
  UsbResult write(const std::uint8_t* bytes, int count, std::uint8_t endpoint,
                  std::uint32_t timeoutMs, const TWait& wait);
  UsbResult read(std::uint8_t* buffer, int size, std::uint32_t timeoutMs, std::uint8_t endpoint,
                 const TWait& wait);

  void close();
  bool connected() const { return m_device != nullptr; }
  // Where the open device sits (bus and address), to tell it from others of its kind.
  UsbDeviceInfo info() const { return m_device ? m_device->Info() : UsbDeviceInfo{}; }
  int iface() const { return m_iface; }

  std::uint16_t DefaultConfiguration = 1;

 private:
  UsbResult Transfer(std::uint8_t endpoint, const std::uint8_t* data, int length,
                     std::uint32_t timeoutMs, std::uint8_t* into, const TWait& wait);

  IUsbContext& FUsb;
  std::uint16_t m_VID = 0;
  std::uint16_t m_PID = 0;
  std::unique_ptr<IUsbHandle> m_device;
  int m_iface = -1;
};

}  // namespace tarvo

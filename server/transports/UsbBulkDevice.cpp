#include "server/transports/UsbBulkDevice.h"

#include <algorithm>

namespace tarvo {

TUsbBulkDevice::TUsbBulkDevice(IUsbContext& usb) : FUsb(usb) {}

TUsbBulkDevice::~TUsbBulkDevice() {
  close();
}

bool TUsbBulkDevice::isUsbLibInstalled(IUsbContext& usb) {
  return usb.Available();
}

std::vector<std::string> TUsbBulkDevice::getDeviceList(IUsbContext& usb) {
  std::vector<std::string> out;
  for (const UsbDeviceInfo& d : usb.Devices()) out.push_back(UsbListLine(d));
  return out;
}

int TUsbBulkDevice::getDeviceCount(IUsbContext& usb) {
  return static_cast<int>(usb.Devices().size());
}

bool TUsbBulkDevice::open(std::uint16_t vid, std::uint16_t pid, int configuration,
                          std::string& why) {
  close();
  m_device = FUsb.Open(vid, pid, why);
  if (!m_device) return false;
  m_VID = vid;
  m_PID = pid;
  if (!setConfiguration(configuration, why)) {
    close();
    return false;
  }
  return true;
}

bool TUsbBulkDevice::setConfiguration(int value, std::string& why) {
  if (!m_device) return false;
  if (m_device->ActiveConfiguration() == value) return true;
  why = m_device->SetConfiguration(value);
  return why.empty();
}

bool TUsbBulkDevice::selectInterface(int number, std::string& why) {
  if (!m_device) return false;
  if (m_iface >= 0) releaseInterface();
  // Explicitly, not by the stack's automatic detach: a driver query that fails counts as no
  // driver, and the claim says what is wrong.
  if (m_device->KernelDriverActive(number)) {
    why = m_device->DetachKernelDriver(number);
    if (!why.empty()) return false;
  }
  why = m_device->ClaimInterface(number);
  if (!why.empty()) return false;
  m_iface = number;
  return true;
}

bool TUsbBulkDevice::releaseInterface() {
  if (!m_device || m_iface < 0) return false;
  if (!m_device->ReleaseInterface(m_iface).empty()) return false;
  m_iface = -1;
  return true;
}

int TUsbBulkDevice::inputEndpoints(std::vector<std::uint8_t>& list, int number) {
  list.clear();
  if (!m_device) return 0;
  if (std::optional<UsbConfiguration> c = m_device->Configuration())
    list = BulkEndpoints(*c, number, true);
  return static_cast<int>(list.size());
}

int TUsbBulkDevice::outputEndpoints(std::vector<std::uint8_t>& list, int number) {
  list.clear();
  if (!m_device) return 0;
  if (std::optional<UsbConfiguration> c = m_device->Configuration())
    list = BulkEndpoints(*c, number, false);
  return static_cast<int>(list.size());
}

UsbResult TUsbBulkDevice::Transfer(std::uint8_t endpoint, const std::uint8_t* data, int length,
                                   std::uint32_t timeoutMs, std::uint8_t* into,
                                   const TWait& wait) {
  if (!m_device) return {UsbStatus::NoDevice, 0, "LIBUSB_ERROR_NO_DEVICE"};
  // Destroyed on the way out, also when the wait raises: that cancels the transfer and waits
  // for its end, so the stack never writes into a buffer the caller has moved on from.
  std::unique_ptr<IUsbTransfer> t = m_device->SubmitBulk(endpoint, data, length, timeoutMs);
  // The stack ends the transfer at its time-out; the wait has a margin over it.
  wait(t->Done(), timeoutMs + 2000);
  if (!t->Done().IsSet()) {
    t->Cancel();
    t->Done().Wait(5000);
  }
  UsbResult r = t->Result();
  r.Transferred = std::clamp(r.Transferred, 0, std::max(length, 0));
  if (into && r.Transferred > 0) std::copy(t->Data(), t->Data() + r.Transferred, into);
  return r;
}

UsbResult TUsbBulkDevice::write(const std::uint8_t* bytes, int count, std::uint8_t endpoint,
                                std::uint32_t timeoutMs, const TWait& wait) {
  return Transfer(endpoint, bytes, count, timeoutMs, nullptr, wait);
}

UsbResult TUsbBulkDevice::read(std::uint8_t* buffer, int size, std::uint32_t timeoutMs,
                               std::uint8_t endpoint, const TWait& wait) {
  return Transfer(endpoint, nullptr, size, timeoutMs, buffer, wait);
}

void TUsbBulkDevice::close() {
  if (!m_device) return;
  if (m_iface >= 0) m_device->ReleaseInterface(m_iface);
  m_device.reset();
  m_iface = -1;
}

}  // namespace tarvo

#include "server/transports/TesdroveDetector.h"

namespace tarvo {

TTesdroveDetector::TTesdroveDetector(IUsbContext& usb) : FUsb(usb) {}

TTesdroveDetector::~TTesdroveDetector() {
  Stop();
}

void TTesdroveDetector::Watch(std::uint16_t vid, std::uint16_t pid) {
  Stop();
  std::unique_ptr<IUsbWatch> w = FUsb.Watch(vid, pid, [this](const UsbDeviceInfo& d, bool arrived) {
    if (FOnChange) FOnChange(*this, d, arrived);
  });
  std::lock_guard lock(FLock);
  FWatch = std::move(w);
}

void TTesdroveDetector::Stop() {
  std::unique_ptr<IUsbWatch> w;
  {
    std::lock_guard lock(FLock);
    w.swap(FWatch);
  }
  w.reset();  // outside FLock: it waits for a notice that may be calling the owner
}

}  // namespace tarvo

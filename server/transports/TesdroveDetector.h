#pragma once
// Watches the arrivals and departures of the adapters with the link's identifiers and hands each
// to its owner.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/usb/Usb.h"

namespace tarvo {

class TTesdroveDetector {
 public:
  using TOnChange =
      std::function<void(TTesdroveDetector& sender, const UsbDeviceInfo& device, bool arrived)>;

  explicit TTesdroveDetector(IUsbContext& usb);
  ~TTesdroveDetector();
  TTesdroveDetector(const TTesdroveDetector&) = delete;
  TTesdroveDetector& operator=(const TTesdroveDetector&) = delete;

  // Set before Watch.
  void SetOnChange(TOnChange onChange) { FOnChange = std::move(onChange); }
  // Starts (or moves) the watch to these identifiers.
  void Watch(std::uint16_t vid, std::uint16_t pid);
  // Ends the watch; a notice being handed to the owner is waited out, none comes after.
  void Stop();

 private:
  IUsbContext& FUsb;
  TOnChange FOnChange;
  std::mutex FLock;  // Watch and Stop from different threads
  std::unique_ptr<IUsbWatch> FWatch;
};

}  // namespace tarvo

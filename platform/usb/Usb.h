#pragma once
// What the USB links need of the system's USB stack: the device list, opening an adapter by its
// identifiers, its configuration and interfaces, asynchronous bulk transfers that a close can
// cancel, and hot-plug notices. The libusb back end is in UsbLibusb.cpp; tests hand in
// testing/FakeUsb.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync/Event.h"

namespace tarvo {

struct UsbEndpoint {
  std::uint8_t Address = 0;     // bit 7 set: IN
  std::uint8_t Attributes = 0;  // bits 0-1: the transfer type (2 bulk, 3 interrupt)
  bool In() const { return (Address & 0x80) != 0; }
  bool Bulk() const { return (Attributes & 0x03) == 0x02; }
};

// One alternate setting of an interface, as its descriptor lists it.
struct UsbInterface {
  int Number = 0;
  int Alternate = 0;
  std::vector<UsbEndpoint> Endpoints;
};

struct UsbConfiguration {
  int Value = 1;
  std::vector<UsbInterface> Interfaces;
};

// A device as the list shows it: where it sits and what it is.
struct UsbDeviceInfo {
  int Bus = 0;
  int Address = 0;
  std::uint16_t Vid = 0;
  std::uint16_t Pid = 0;
  int Configurations = 1;
  bool operator==(const UsbDeviceInfo&) const = default;
};

// "VID = 0x9812 PID = 0x4001": one line of the device list.
std::string UsbListLine(const UsbDeviceInfo& device);

// The endpoint addresses of interface `number` (its first alternate setting), in descriptor
// order: only bulk ones, IN or OUT. Empty when the interface is missing.
std::vector<std::uint8_t> BulkEndpoints(const UsbConfiguration& config, int number, bool in);

// The arrivals and departures that turn the list `before` into `after` (both in bus and address
// order), for the list poll where the system gives no hot-plug notices.
struct UsbChange {
  UsbDeviceInfo Device;
  bool Arrived = false;
};
std::vector<UsbChange> UsbListChanges(const std::vector<UsbDeviceInfo>& before,
                                      const std::vector<UsbDeviceInfo>& after);

enum class UsbStatus { Completed, TimedOut, Cancelled, NoDevice, Failed };

struct UsbResult {
  UsbStatus Status = UsbStatus::Failed;
  int Transferred = 0;  // also on a time-out: what moved before it
  std::string Error;    // the stack's name for a failure
};

// One bulk transfer under way. Done() is set once it ended in any way; Cancel() from any thread
// ends it at once. Destroying it cancels it and waits for its end.
class IUsbTransfer {
 public:
  virtual ~IUsbTransfer() = default;
  virtual Event& Done() = 0;
  virtual void Cancel() = 0;
  // Valid once Done() is set.
  virtual UsbResult Result() = 0;
  // The buffer of the transfer: for IN, Result().Transferred bytes of answer.
  virtual const std::uint8_t* Data() = 0;
};

// An open device. Failures come back as the stack's error name ("" is success).
class IUsbHandle {
 public:
  virtual ~IUsbHandle() = default;
  virtual UsbDeviceInfo Info() = 0;
  // The active configuration value, 0 when unconfigured, -1 when it cannot be read.
  virtual int ActiveConfiguration() = 0;
  virtual std::string SetConfiguration(int value) = 0;
  // Whether a kernel driver holds the interface; a query that fails counts as none.
  virtual bool KernelDriverActive(int number) = 0;
  virtual std::string DetachKernelDriver(int number) = 0;
  virtual std::string ClaimInterface(int number) = 0;
  virtual std::string ReleaseInterface(int number) = 0;
  // The descriptor of the active configuration, else of the first one.
  virtual std::optional<UsbConfiguration> Configuration() = 0;
  // Starts one bulk transfer: OUT sends `data`, IN receives up to `length` bytes.
  virtual std::unique_ptr<IUsbTransfer> SubmitBulk(std::uint8_t endpoint,
                                                   const std::uint8_t* data, int length,
                                                   std::uint32_t timeoutMs) = 0;
};

// A hot-plug registration; destroying it stops the notices and waits out one in progress.
class IUsbWatch {
 public:
  virtual ~IUsbWatch() = default;
};

using UsbHotplugHandler = std::function<void(const UsbDeviceInfo& device, bool arrived)>;

class IUsbContext {
 public:
  virtual ~IUsbContext() = default;
  // Whether the stack could be initialised.
  virtual bool Available() = 0;
  // Every device, in bus and address order.
  virtual std::vector<UsbDeviceInfo> Devices() = 0;
  // The first device, in list order, with these identifiers and a configuration; nullptr with
  // the reason in `error` when none can be opened.
  virtual std::unique_ptr<IUsbHandle> Open(std::uint16_t vid, std::uint16_t pid,
                                           std::string& error) = 0;
  // Calls `handler` for every arrival and departure of a device with these identifiers, on the
  // stack's event thread.
  virtual std::unique_ptr<IUsbWatch> Watch(std::uint16_t vid, std::uint16_t pid,
                                           UsbHotplugHandler handler) = 0;
};

// The system's USB stack (libusb), made on first use and kept for the process.
IUsbContext& SystemUsb();

}  // namespace tarvo

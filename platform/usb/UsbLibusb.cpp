// The system's USB stack: libusb-1.0 with one context, its event thread, and hot-plug notices
// from libusb or, where it has none, from a list poll once a second.

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/usb/Usb.h"

namespace tarvo {

namespace {

// libusb_error_name returns a constant name for any code, including ones it does not know.
std::string ErrorName(int code) {
  return libusb_error_name(code);
}

UsbDeviceInfo InfoOf(libusb_device* dev) {
  UsbDeviceInfo info;
  info.Bus = libusb_get_bus_number(dev);
  info.Address = libusb_get_device_address(dev);
  libusb_device_descriptor desc{};
  // When the descriptor cannot be read, VID and PID stay 0 and Configurations is 0, so Open skips
  // the device.
  if (libusb_get_device_descriptor(dev, &desc) == 0) {
    info.Vid = desc.idVendor;
    info.Pid = desc.idProduct;
    info.Configurations = desc.bNumConfigurations;
  } else {
    info.Configurations = 0;
  }
  return info;
}

// Orders by bus, then address, the order UsbListChanges needs.
bool ByPlace(const UsbDeviceInfo& a, const UsbDeviceInfo& b) {
  return a.Bus != b.Bus ? a.Bus < b.Bus : a.Address < b.Address;
}

// A bulk transfer submitted to libusb; its callback runs on the context's event thread.
class LibusbTransfer : public IUsbTransfer {
 public:
  LibusbTransfer(libusb_device_handle* handle, std::uint8_t endpoint, const std::uint8_t* data,
                 int length, std::uint32_t timeoutMs)
      : buffer_(static_cast<std::size_t>(std::max(length, 0))) {
    // The caller's data is copied into buffer_, so it need not outlive the call. For IN, data is
    // null and the buffer starts zeroed at `length` bytes. A negative length gives an empty
    // buffer.
    if (data && length > 0) std::copy(data, data + length, buffer_.begin());
    transfer_ = libusb_alloc_transfer(0);
    // Every failure before submission still calls Finish, so Done() is always set eventually and a
    // waiter on it never hangs.
    if (!transfer_) {
      Finish({UsbStatus::Failed, 0, ErrorName(LIBUSB_ERROR_NO_MEM)});
      return;
    }
    libusb_fill_bulk_transfer(transfer_, handle, endpoint, buffer_.data(),
                              static_cast<int>(buffer_.size()), &LibusbTransfer::Callback, this,
                              timeoutMs);
    const int rc = libusb_submit_transfer(transfer_);
    if (rc != 0) {
      Finish({rc == LIBUSB_ERROR_NO_DEVICE ? UsbStatus::NoDevice : UsbStatus::Failed, 0,
              ErrorName(rc)});
    } else {
      // submitted_ marks that libusb owns the transfer. Cancel and the destructor act only then,
      // because a transfer that failed to submit is already finished.
      submitted_ = true;
    }
  }

  ~LibusbTransfer() override {
    // The wait covers a cancel whose callback has not run yet. Without it the transfer and buffer_
    // would be freed while libusb may still write to them.
    if (submitted_ && !done_.IsSet()) {
      Cancel();
      // The buffer belongs to libusb until the callback ran; a stack that never answers a
      // cancel keeps it rather than have it written after its release.
      if (!done_.Wait(5000)) return;
    }
    if (transfer_) libusb_free_transfer(transfer_);
  }

  Event& Done() override { return done_; }
  void Cancel() override {
    // Cancellation is asynchronous: the transfer ends later through Callback, usually with
    // Cancelled, which sets done_.
    if (submitted_ && !done_.IsSet()) libusb_cancel_transfer(transfer_);
  }
  UsbResult Result() override {
    std::lock_guard lock(lock_);
    return result_;
  }
  const std::uint8_t* Data() override { return buffer_.data(); }

 private:
  // Runs on the context's event thread, within libusb_handle_events_timeout_completed.
  static void LIBUSB_CALL Callback(libusb_transfer* t) {
    auto* self = static_cast<LibusbTransfer*>(t->user_data);
    UsbResult r;
    // actual_length is kept whatever the status, so a time-out or cancel still reports the bytes
    // moved before it.
    r.Transferred = t->actual_length;
    switch (t->status) {
      case LIBUSB_TRANSFER_COMPLETED: r.Status = UsbStatus::Completed; break;
      case LIBUSB_TRANSFER_TIMED_OUT: r.Status = UsbStatus::TimedOut; break;
      case LIBUSB_TRANSFER_CANCELLED: r.Status = UsbStatus::Cancelled; break;
      case LIBUSB_TRANSFER_NO_DEVICE: r.Status = UsbStatus::NoDevice; break;
      default: r.Status = UsbStatus::Failed; break;
    }
    // Transfer statuses are not libusb error codes, so each failing status is mapped to an error
    // code only to get a name. For example, a stall gives the name of LIBUSB_ERROR_PIPE and a
    // cancel that of LIBUSB_ERROR_INTERRUPTED.
    if (r.Status != UsbStatus::Completed)
      r.Error = libusb_error_name(t->status == LIBUSB_TRANSFER_TIMED_OUT ? LIBUSB_ERROR_TIMEOUT
                                  : t->status == LIBUSB_TRANSFER_NO_DEVICE
                                      ? LIBUSB_ERROR_NO_DEVICE
                                  : t->status == LIBUSB_TRANSFER_CANCELLED ? LIBUSB_ERROR_INTERRUPTED
                                  : t->status == LIBUSB_TRANSFER_OVERFLOW  ? LIBUSB_ERROR_OVERFLOW
                                  : t->status == LIBUSB_TRANSFER_STALL     ? LIBUSB_ERROR_PIPE
                                                                           : LIBUSB_ERROR_IO);
    self->Finish(std::move(r));
  }

  void Finish(UsbResult r) {
    {
      // The result is stored under lock_ before done_ is set. A thread woken by Done() then reads
      // the finished result through Result(), which takes the same lock.
      std::lock_guard lock(lock_);
      result_ = std::move(r);
    }
    done_.Set();
  }

  std::vector<std::uint8_t> buffer_;
  libusb_transfer* transfer_ = nullptr;
  bool submitted_ = false;
  std::mutex lock_;
  UsbResult result_;
  // Manual-reset, so once set it stays set for IsSet, for any number of waits, and for the
  // destructor.
  Event done_{true};
};

class LibusbHandle : public IUsbHandle {
 public:
  LibusbHandle(libusb_device_handle* handle, UsbDeviceInfo info) : handle_(handle), info_(info) {}
  // The handle owns the libusb device handle and closes it. Transfers made by SubmitBulk use it,
  // so they must be destroyed first.
  ~LibusbHandle() override { libusb_close(handle_); }

  UsbDeviceInfo Info() override { return info_; }
  int ActiveConfiguration() override {
    int value = -1;
    // The value is read only when the call succeeds. Any failure gives -1.
    return libusb_get_configuration(handle_, &value) == 0 ? value : -1;
  }
  std::string SetConfiguration(int value) override {
    const int rc = libusb_set_configuration(handle_, value);
    return rc < 0 ? ErrorName(rc) : "";
  }
  bool KernelDriverActive(int number) override {
    // libusb returns 1 for an attached driver, 0 for none, and a negative code on error. Only 1
    // counts as held.
    return libusb_kernel_driver_active(handle_, number) == 1;
  }
  std::string DetachKernelDriver(int number) override {
    const int rc = libusb_detach_kernel_driver(handle_, number);
    return rc < 0 ? ErrorName(rc) : "";
  }
  std::string ClaimInterface(int number) override {
    const int rc = libusb_claim_interface(handle_, number);
    return rc < 0 ? ErrorName(rc) : "";
  }
  std::string ReleaseInterface(int number) override {
    const int rc = libusb_release_interface(handle_, number);
    return rc < 0 ? ErrorName(rc) : "";
  }
  std::optional<UsbConfiguration> Configuration() override {
    libusb_device* dev = libusb_get_device(handle_);
    libusb_config_descriptor* cfg = nullptr;
    // The active configuration is tried first. When it cannot be read, for example on an
    // unconfigured device, configuration index 0 is used instead.
    if (libusb_get_active_config_descriptor(dev, &cfg) != 0 &&
        libusb_get_config_descriptor(dev, 0, &cfg) != 0)
      return std::nullopt;
    UsbConfiguration out;
    out.Value = cfg->bConfigurationValue;
    for (int i = 0; i < cfg->bNumInterfaces; ++i) {
      const libusb_interface& iface = cfg->interface[i];
      // Each alternate setting becomes its own UsbInterface in descriptor order, which is why
      // BulkEndpoints stops at the first entry with a number.
      for (int a = 0; a < iface.num_altsetting; ++a) {
        const libusb_interface_descriptor& alt = iface.altsetting[a];
        UsbInterface u;
        u.Number = alt.bInterfaceNumber;
        u.Alternate = alt.bAlternateSetting;
        for (int e = 0; e < alt.bNumEndpoints; ++e)
          u.Endpoints.push_back({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes});
        out.Interfaces.push_back(std::move(u));
      }
    }
    // Everything needed was copied into `out`, so the descriptor is freed before returning.
    libusb_free_config_descriptor(cfg);
    return out;
  }
  std::unique_ptr<IUsbTransfer> SubmitBulk(std::uint8_t endpoint, const std::uint8_t* data,
                                           int length, std::uint32_t timeoutMs) override {
    return std::make_unique<LibusbTransfer>(handle_, endpoint, data, length, timeoutMs);
  }

 private:
  libusb_device_handle* handle_;
  const UsbDeviceInfo info_;
};

class LibusbContext;

// Owned by the context through watchers_. It is created in Watch and deleted only in Unwatch.
struct LibusbWatcher {
  std::uint16_t Vid, Pid;
  UsbHotplugHandler Handler;
};

class LibusbWatch : public IUsbWatch {
 public:
  LibusbWatch(LibusbContext& ctx, LibusbWatcher* watcher) : ctx_(ctx), watcher_(watcher) {}
  ~LibusbWatch() override;

 private:
  LibusbContext& ctx_;
  LibusbWatcher* watcher_;
};

class LibusbContext : public IUsbContext {
 public:
  LibusbContext() {
    // When init fails, no thread is started, every call reports unavailability, and the destructor
    // does nothing.
    ok_ = libusb_init(&ctx_) == 0;
    if (!ok_) return;
    events_ = std::thread([this] { EventLoop(); });
    // Flags 0 leave out LIBUSB_HOTPLUG_ENUMERATE, so devices already present are not announced.
    // The list poll likewise starts from a first list and reports only changes.
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
      const int rc = libusb_hotplug_register_callback(
          ctx_,
          static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                            LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY,
          LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &LibusbContext::Hotplug, this,
          &hotplug_);
      hasHotplug_ = rc == LIBUSB_SUCCESS;
    }
    // The poll thread runs only when libusb hot-plug could not be registered.
    if (!hasHotplug_) poll_ = std::thread([this] { PollLoop(); });
  }

  ~LibusbContext() override {
    if (!ok_) return;
    // stop_ is set before the lock is taken to notify. The poll thread checks it under pollLock_
    // before waiting, so the wake-up cannot fall between that check and its wait.
    stop_ = true;
    {
      std::lock_guard lock(pollLock_);
      pollWake_.notify_all();
    }
    // The poll thread calls Devices() on ctx_, so it is joined first. Hot-plug callbacks run on
    // events_, so they are deregistered before that thread stops. libusb_exit comes last.
    if (poll_.joinable()) poll_.join();
    if (hasHotplug_) libusb_hotplug_deregister_callback(ctx_, hotplug_);
    // Wakes libusb_handle_events_timeout_completed at once instead of after its one-second
    // timeout.
    libusb_interrupt_event_handler(ctx_);
    events_.join();
    libusb_exit(ctx_);
  }

  bool Available() override { return ok_; }

  std::vector<UsbDeviceInfo> Devices() override {
    std::vector<UsbDeviceInfo> out;
    if (!ok_) return out;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    for (ssize_t i = 0; i < n; ++i) out.push_back(InfoOf(list[i]));
    // A negative count is an error that leaves no list to free, and Devices() then returns empty.
    if (n >= 0) libusb_free_device_list(list, 1);
    // libusb gives no order, so the list is sorted into the bus and address order UsbListChanges
    // relies on.
    std::sort(out.begin(), out.end(), ByPlace);
    return out;
  }

  std::unique_ptr<IUsbHandle> Open(std::uint16_t vid, std::uint16_t pid,
                                   std::string& error) override {
    if (!ok_) {
      error = ErrorName(LIBUSB_ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    if (n < 0) {
      error = ErrorName(static_cast<int>(n));
      return nullptr;
    }
    libusb_device* found = nullptr;
    UsbDeviceInfo info;
    for (ssize_t i = 0; i < n; ++i) {
      const UsbDeviceInfo d = InfoOf(list[i]);
      if (d.Vid != vid || d.Pid != pid || d.Configurations < 1) continue;
      // The device list is unsorted, so the lowest matching place is kept. For example, matches at
      // (2,5) and (1,9) pick (1,9).
      if (!found || ByPlace(d, info)) {
        found = list[i];
        info = d;
      }
    }
    std::unique_ptr<IUsbHandle> out;
    if (!found) {
      error = ErrorName(LIBUSB_ERROR_NOT_FOUND);
    } else {
      libusb_device_handle* h = nullptr;
      const int rc = libusb_open(found, &h);
      if (rc == 0)
        out = std::make_unique<LibusbHandle>(h, info);
      else
        error = ErrorName(rc);
    }
    // Freeing with unref also drops the list's reference to `found`; the opened handle holds its
    // own reference.
    libusb_free_device_list(list, 1);
    return out;
  }

  std::unique_ptr<IUsbWatch> Watch(std::uint16_t vid, std::uint16_t pid,
                                   UsbHotplugHandler handler) override {
    // The watcher is registered under watchLock_, so a Dispatch running on another thread sees it
    // either fully or not at all.
    auto* w = new LibusbWatcher{vid, pid, std::move(handler)};
    std::lock_guard lock(watchLock_);
    watchers_.push_back(w);
    return std::make_unique<LibusbWatch>(*this, w);
  }

  // Called only by LibusbWatch's destructor.
  void Unwatch(LibusbWatcher* w) {
    // Taken while a notice is handed out: a watcher is never dropped under its own handler.
    std::lock_guard lock(watchLock_);
    watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), w), watchers_.end());
    delete w;
  }

 private:
  void EventLoop() {
    while (!stop_) {
      // The one-second timeout bounds how long stop_ can go unnoticed if no interrupt arrives.
      // This thread alone runs transfer callbacks and hot-plug notices.
      timeval tv{1, 0};
      libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
    }
  }

  void PollLoop() {
    std::vector<UsbDeviceInfo> last = Devices();
    std::unique_lock lock(pollLock_);
    while (!stop_) {
      // There is no predicate, so a spurious wake-up only causes one extra poll.
      pollWake_.wait_for(lock, std::chrono::seconds(1));
      if (stop_) break;
      // The lock is released while listing and dispatching, so the destructor can take it to
      // notify without waiting for handlers.
      lock.unlock();
      std::vector<UsbDeviceInfo> now = Devices();
      // Each change is dispatched to the watchers; `last` then becomes the new list, so the next
      // poll compares against it.
      for (const UsbChange& c : UsbListChanges(last, now)) Dispatch(c.Device, c.Arrived);
      last = std::move(now);
      lock.lock();
    }
  }

  static int LIBUSB_CALL Hotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event,
                                 void* self) {
    static_cast<LibusbContext*>(self)->Dispatch(InfoOf(dev),
                                                event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    // Returning nonzero would deregister the callback.
    return 0;  // stay registered
  }

  // Handlers are called with watchLock_ held, so Watch and Unwatch on other threads wait until the
  // notice ends.
  void Dispatch(const UsbDeviceInfo& device, bool arrived) {
    std::lock_guard lock(watchLock_);
    for (LibusbWatcher* w : watchers_)
      if (w->Vid == device.Vid && w->Pid == device.Pid) w->Handler(device, arrived);
  }

  libusb_context* ctx_ = nullptr;
  bool ok_ = false;
  bool hasHotplug_ = false;
  libusb_hotplug_callback_handle hotplug_{};
  // Atomic because the event thread and the poll thread read it without a lock, while the
  // destructor writes it.
  std::atomic<bool> stop_{false};
  std::thread events_;
  std::thread poll_;
  std::mutex pollLock_;
  std::condition_variable pollWake_;
  std::mutex watchLock_;
  std::vector<LibusbWatcher*> watchers_;
};

LibusbWatch::~LibusbWatch() {
  ctx_.Unwatch(watcher_);
}

}  // namespace

// Built on first call and destroyed at process exit, when its destructor stops and joins both
// threads.
IUsbContext& SystemUsb() {
  static LibusbContext context;
  return context;
}

}  // namespace tarvo

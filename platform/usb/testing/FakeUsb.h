/*
 * Stands in for the USB stack behind IUsbContext: the test describes devices and scripts replies,
 * the code under test opens handles and submits bulk transfers, and the test then reads back every
 * call and transfer. Shared state sits behind lock_, and wherever both locks are held dispatch_ is
 * taken first. dispatch_ is held for the whole of a hot-plug notice, so adding or destroying a
 * watcher waits for handlers already running. Answers queued with QueueAnswer stay out of reach
 * until an OUT transfer completes in full; one then moves to the held queue that IN transfers read
 * from.
 */
#pragma once
// A USB stack for tests: devices described by hand, every call recorded, bulk transfers answered
// from a script, hot-plug notices sent when the test plugs or pulls a device.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/Usb.h"

namespace tarvo::testing {

// When non-empty, an error text makes the matching Open, SetConfiguration or ClaimInterface fail
// with that text, and KernelDriver makes claims fail as busy until a detach clears it.
struct FakeUsbDevice {
  UsbDeviceInfo Info;
  UsbConfiguration Config;
  int ActiveConfig = 1;
  bool KernelDriver = false;
  std::string OpenError, SetConfigError, ClaimError;
};

// The answer of one bulk transfer: what the device did and the bytes it sent (IN).
struct FakeUsbReply {
  UsbStatus Status = UsbStatus::Completed;
  std::vector<std::uint8_t> Bytes;  // IN: the answer, cut to the length asked for
  int Transferred = -1;             // OUT: bytes taken, -1 all
};

class FakeUsb : public IUsbContext {
 public:
  // What a test reads back.
  struct Call {
    std::string What;  // "open", "setconfig", "detach", "claim", "release", "close"
    // Holds the device address for open, the configuration value for setconfig, the interface
    // number for detach, claim and release, and zero for close.
    int Value = 0;
  };
  struct Transfer {
    std::uint8_t Endpoint = 0;
    std::vector<std::uint8_t> Bytes;  // OUT: what was sent
    int Length = 0;                   // IN: the length asked for
    std::uint32_t TimeoutMs = 0;
  };

  bool available = true;
  // Public so a test can fill it before use; once other threads are running, change it through
  // Plug and Pull, which take the lock.
  std::vector<FakeUsbDevice> devices;
  bool holdReads = false;  // IN transfers stay under way until cancelled

  // The device's answer to the next frame that reaches it whole; an IN transfer takes what the
  // device holds, and with nothing held it times out empty (or, with holdReads, stays under way).
  void QueueAnswer(FakeUsbReply r) {
    std::lock_guard l(lock_);
    answers_.push_back(std::move(r));
  }
  void QueueAnswer(std::vector<std::uint8_t> bytes) {
    QueueAnswer(FakeUsbReply{UsbStatus::Completed, std::move(bytes)});
  }
  // A late answer the device holds already.
  void Hold(std::vector<std::uint8_t> bytes) {
    std::lock_guard l(lock_);
    // Goes straight to the held queue, so the next IN transfer receives it without an OUT frame
    // first.
    held_.push_back(FakeUsbReply{UsbStatus::Completed, std::move(bytes)});
  }
  // How the next OUT transfer ends; by default it takes every byte.
  void QueueWrite(FakeUsbReply r) {
    std::lock_guard l(lock_);
    writes_.push_back(std::move(r));
  }
  // Ends the IN transfers under way as the stack would.
  void FinishPending(UsbStatus status) {
    // The list is taken out under the lock and each transfer is finished after the lock is
    // released, so setting a done event never happens while lock_ is held.
    std::vector<FakeTransfer*> p;
    {
      std::lock_guard l(lock_);
      p.swap(pending_);
    }
    for (FakeTransfer* t : p) t->Finish({status, 0, "LIBUSB_ERROR_NO_DEVICE"});
  }

  // Plugging and pulling, with the notice sent from the calling thread as the stack's event
  // thread would. A closed gate holds a notice before its handlers run.
  void Plug(const FakeUsbDevice& d) {
    {
      std::lock_guard l(lock_);
      devices.push_back(d);
    }
    // Called after the lock is released because Notify takes dispatch_ first and may wait on the
    // gate.
    Notify(d.Info, true);
  }
  void Pull(int bus, int address) {
    UsbDeviceInfo gone;
    {
      std::lock_guard l(lock_);
      auto it = std::find_if(devices.begin(), devices.end(), [&](const FakeUsbDevice& d) {
        return d.Info.Bus == bus && d.Info.Address == address;
      });
      // Pulling an address with no device does nothing and sends no notice.
      if (it == devices.end()) return;
      gone = it->Info;
      devices.erase(it);
    }
    Notify(gone, false);
  }
  void SetNoticeGate(bool open) {
    std::lock_guard l(lock_);
    gateOpen_ = open;
    changed_.notify_all();
  }
  // Lets a test learn that a notice has stopped at a closed gate, so it can act while the handlers
  // are kept from running; false after the timeout.
  bool WaitNoticeHeld(int ms = 5000) {
    std::unique_lock l(lock_);
    return changed_.wait_for(l, std::chrono::milliseconds(ms), [&] { return noticeHeld_; });
  }
  bool WaitPending(int ms = 5000) {
    std::unique_lock l(lock_);
    return changed_.wait_for(l, std::chrono::milliseconds(ms), [&] { return !pending_.empty(); });
  }

  std::vector<Call> Calls() {
    std::lock_guard l(lock_);
    return calls_;
  }
  std::vector<std::string> CallNames() {
    std::vector<std::string> out;
    for (const Call& c : Calls()) out.push_back(c.What);
    return out;
  }
  std::vector<Transfer> Outs() {
    std::lock_guard l(lock_);
    return outs_;
  }
  std::vector<Transfer> Ins() {
    std::lock_guard l(lock_);
    return ins_;
  }
  int Cancels() {
    std::lock_guard l(lock_);
    return cancels_;
  }
  int Watchers() {
    std::lock_guard l(lock_);
    return static_cast<int>(watchers_.size());
  }

  bool Available() override { return available; }
  // Listed by bus, then address, whatever order the devices were added in.
  std::vector<UsbDeviceInfo> Devices() override {
    std::lock_guard l(lock_);
    std::vector<UsbDeviceInfo> out;
    for (const FakeUsbDevice& d : devices) out.push_back(d.Info);
    std::sort(out.begin(), out.end(), [](const UsbDeviceInfo& a, const UsbDeviceInfo& b) {
      return a.Bus != b.Bus ? a.Bus < b.Bus : a.Address < b.Address;
    });
    return out;
  }
  std::unique_ptr<IUsbHandle> Open(std::uint16_t vid, std::uint16_t pid,
                                   std::string& error) override {
    // Takes the first device, in bus and address order, with the asked ids and at least one
    // configuration. Devices() takes the lock itself, so it runs before the loop body takes its
    // own.
    for (const UsbDeviceInfo& info : Devices()) {
      if (info.Vid != vid || info.Pid != pid || info.Configurations < 1) continue;
      std::lock_guard l(lock_);
      FakeUsbDevice* d = Find(info.Bus, info.Address);
      // A refused open is recorded under its own name, so the call list tells it apart from a
      // successful one.
      if (!d->OpenError.empty()) {
        calls_.push_back({"open refused", info.Address});
        error = d->OpenError;
        return nullptr;
      }
      calls_.push_back({"open", info.Address});
      return std::make_unique<Handle>(*this, info);
    }
    error = "LIBUSB_ERROR_NOT_FOUND";
    return nullptr;
  }
  std::unique_ptr<IUsbWatch> Watch(std::uint16_t vid, std::uint16_t pid,
                                   UsbHotplugHandler handler) override {
    // While a notice is being handed out, Watch waits until that notice has finished before it
    // registers.
    std::lock_guard l(dispatch_);
    std::lock_guard k(lock_);
    auto w = std::make_unique<Watcher>(*this);
    watchers_.push_back({w.get(), vid, pid, std::move(handler)});
    return w;
  }

 private:
  struct Watcher : IUsbWatch {
    explicit Watcher(FakeUsb& usb) : usb_(usb) {}
    // Removes every entry it owns, so its handler is not called again after destruction.
    ~Watcher() override {
      std::lock_guard l(usb_.dispatch_);  // waits out a notice in progress
      std::lock_guard k(usb_.lock_);
      auto& ws = usb_.watchers_;
      ws.erase(std::remove_if(ws.begin(), ws.end(), [&](const Entry& e) { return e.Owner == this; }),
               ws.end());
    }
    FakeUsb& usb_;
  };
  // One registration: the handler runs only for notices whose device ids match Vid and Pid.
  struct Entry {
    Watcher* Owner;
    std::uint16_t Vid, Pid;
    UsbHotplugHandler Handler;
  };

  // The outcome of a bulk transfer is set at submission, or later by FinishPending, Cancel or
  // destruction for an IN transfer parked under holdReads.
  class FakeTransfer : public IUsbTransfer {
   public:
    FakeTransfer(FakeUsb& usb, int length) : usb_(usb), data_(std::max(length, 0)) {}
    ~FakeTransfer() override {
      // Cancelling first and then leaving pending_ keeps FinishPending from reaching a transfer
      // that is being destroyed.
      Cancel();
      std::lock_guard l(usb_.lock_);
      auto& p = usb_.pending_;
      p.erase(std::remove(p.begin(), p.end(), this), p.end());
    }
    Event& Done() override { return done_; }
    void Cancel() override {
      {
        std::lock_guard l(usb_.lock_);
        // A transfer already done is not counted, so Cancels() reports only transfers that were
        // still under way.
        if (done_.IsSet()) return;
        ++usb_.cancels_;
      }
      Finish({UsbStatus::Cancelled, 0, "LIBUSB_ERROR_INTERRUPTED"});
    }
    UsbResult Result() override { return result_; }
    const std::uint8_t* Data() override { return data_.data(); }
    void Finish(UsbResult r) {
      // The result is stored before the event is set, so a waiter on Done() reads the final
      // result.
      result_ = std::move(r);
      done_.Set();
    }
    std::vector<std::uint8_t>& Buffer() { return data_; }

   private:
    FakeUsb& usb_;
    std::vector<std::uint8_t> data_;
    UsbResult result_;
    Event done_{true};
  };

  class Handle : public IUsbHandle {
   public:
    Handle(FakeUsb& usb, UsbDeviceInfo info) : usb_(usb), info_(info) {}
    // Closing is recorded when the handle is destroyed, not by a separate call.
    ~Handle() override { Record("close", 0); }
    UsbDeviceInfo Info() override { return info_; }
    int ActiveConfiguration() override {
      std::lock_guard l(usb_.lock_);
      FakeUsbDevice* d = usb_.Find(info_.Bus, info_.Address);
      return d ? d->ActiveConfig : -1;
    }
    std::string SetConfiguration(int value) override {
      std::lock_guard l(usb_.lock_);
      usb_.calls_.push_back({"setconfig", value});
      FakeUsbDevice* d = usb_.Find(info_.Bus, info_.Address);
      if (!d) return "LIBUSB_ERROR_NO_DEVICE";
      if (!d->SetConfigError.empty()) return d->SetConfigError;
      d->ActiveConfig = value;
      return "";
    }
    bool KernelDriverActive(int) override {
      std::lock_guard l(usb_.lock_);
      FakeUsbDevice* d = usb_.Find(info_.Bus, info_.Address);
      return d && d->KernelDriver;
    }
    std::string DetachKernelDriver(int number) override {
      std::lock_guard l(usb_.lock_);
      usb_.calls_.push_back({"detach", number});
      // Clearing the flag lets a following claim through instead of failing as busy.
      if (FakeUsbDevice* d = usb_.Find(info_.Bus, info_.Address)) d->KernelDriver = false;
      return "";
    }
    std::string ClaimInterface(int number) override {
      std::lock_guard l(usb_.lock_);
      usb_.calls_.push_back({"claim", number});
      FakeUsbDevice* d = usb_.Find(info_.Bus, info_.Address);
      if (!d) return "LIBUSB_ERROR_NO_DEVICE";
      // A kernel driver that is still attached takes precedence over any scripted claim error.
      if (d->KernelDriver) return "LIBUSB_ERROR_BUSY";
      return d->ClaimError;
    }
    std::string ReleaseInterface(int number) override {
      Record("release", number);
      return "";
    }
    std::optional<UsbConfiguration> Configuration() override {
      std::lock_guard l(usb_.lock_);
      FakeUsbDevice* d = usb_.Find(info_.Bus, info_.Address);
      if (!d) return std::nullopt;
      return d->Config;
    }
    std::unique_ptr<IUsbTransfer> SubmitBulk(std::uint8_t endpoint, const std::uint8_t* data,
                                             int length, std::uint32_t timeoutMs) override {
      // The device is looked up once under the lock, and a pull after this point does not change
      // how this transfer ends.
      auto t = std::make_unique<FakeTransfer>(usb_, length);
      std::unique_lock l(usb_.lock_);
      const bool gone = usb_.Find(info_.Bus, info_.Address) == nullptr;
      // Bit 0x80 of the endpoint address marks an IN endpoint.
      if (endpoint & 0x80) {
        usb_.ins_.push_back({endpoint, {}, length, timeoutMs});
        if (gone) {
          l.unlock();
          t->Finish({UsbStatus::NoDevice, 0, "LIBUSB_ERROR_NO_DEVICE"});
        } else if (!usb_.held_.empty()) {
          FakeUsbReply r = std::move(usb_.held_.front());
          usb_.held_.pop_front();
          l.unlock();
          // At most the asked length is copied: asking for 4 from a held 6-byte reply copies 4,
          // reports 4 transferred and fails with an overflow.
          const int n = std::min<int>(length, static_cast<int>(r.Bytes.size()));
          std::copy(r.Bytes.begin(), r.Bytes.begin() + n, t->Buffer().begin());
          // A device that sends more than was asked for overflows the transfer.
          const bool over = static_cast<int>(r.Bytes.size()) > length;
          // A scripted status other than Completed is reported with the timeout error text.
          t->Finish({over ? UsbStatus::Failed : r.Status, n,
                     over ? "LIBUSB_ERROR_OVERFLOW"
                     : r.Status == UsbStatus::Completed ? ""
                                                        : "LIBUSB_ERROR_TIMEOUT"});
        } else if (usb_.holdReads) {
          // Parked until FinishPending, Cancel or destruction ends it; a waiter in WaitPending is
          // woken.
          usb_.pending_.push_back(t.get());
          usb_.changed_.notify_all();
        } else {
          l.unlock();
          t->Finish({UsbStatus::TimedOut, 0, "LIBUSB_ERROR_TIMEOUT"});
        }
        return t;
      }
      usb_.outs_.push_back({endpoint, std::vector<std::uint8_t>(data, data + length), 0,
                            timeoutMs});
      // With no scripted write, this default reply completes and takes every byte.
      FakeUsbReply r;
      if (!usb_.writes_.empty()) {
        r = std::move(usb_.writes_.front());
        usb_.writes_.pop_front();
      }
      const int taken = r.Transferred < 0 ? length : r.Transferred;
      // Only a frame taken whole by a present device releases the next answer: if 10 bytes are
      // sent and Transferred is 6, taken is 6, so the answer stays queued for a later frame.
      if (!gone && r.Status == UsbStatus::Completed && taken == length &&
          !usb_.answers_.empty()) {
        usb_.held_.push_back(std::move(usb_.answers_.front()));
        usb_.answers_.pop_front();
      }
      l.unlock();
      if (gone) {
        t->Finish({UsbStatus::NoDevice, 0, "LIBUSB_ERROR_NO_DEVICE"});
      } else {
        t->Finish({r.Status, taken,
                   r.Status == UsbStatus::Completed ? "" : "LIBUSB_ERROR_IO"});
      }
      return t;
    }

   private:
    void Record(const char* what, int value) {
      std::lock_guard l(usb_.lock_);
      usb_.calls_.push_back({what, value});
    }
    FakeUsb& usb_;
    const UsbDeviceInfo info_;
  };

  // Callers hold lock_; returns null once the device has been pulled, and the handles use that to
  // report a missing device.
  FakeUsbDevice* Find(int bus, int address) {
    for (FakeUsbDevice& d : devices)
      if (d.Info.Bus == bus && d.Info.Address == address) return &d;
    return nullptr;
  }

  void Notify(const UsbDeviceInfo& device, bool arrived) {
    std::lock_guard d(dispatch_);
    {
      std::unique_lock l(lock_);
      // Raising noticeHeld_ before the wait lets WaitNoticeHeld see a notice stopped at a closed
      // gate; the flag drops again once the gate opens.
      noticeHeld_ = true;
      changed_.notify_all();
      changed_.wait(l, [&] { return gateOpen_; });
      noticeHeld_ = false;
    }
    std::vector<Entry> ws;
    {
      std::lock_guard l(lock_);
      // Handlers run on a copy taken under the lock and are called without it, so they may call
      // back into this object.
      ws = watchers_;
    }
    for (const Entry& e : ws)
      if (e.Vid == device.Vid && e.Pid == device.Pid) e.Handler(device, arrived);
  }

  // answers_ wait for a completed OUT frame, held_ are ready for the next IN transfer, and writes_
  // script how OUT transfers end; each is consumed from the front.
  std::deque<FakeUsbReply> answers_, held_, writes_;
  std::mutex dispatch_;  // held while a notice is handed out
  std::mutex lock_;
  std::condition_variable changed_;
  bool gateOpen_ = true;
  bool noticeHeld_ = false;
  std::vector<Entry> watchers_;
  std::vector<Call> calls_;
  std::vector<Transfer> outs_, ins_;
  // IN transfers parked under holdReads; they are not owned here, and each removes itself when
  // destroyed.
  std::vector<FakeTransfer*> pending_;
  int cancels_ = 0;
};

}  // namespace tarvo::testing

#pragma once
// Test helper: a serial port without a device. It records what the link does to it, in order and
// with the time, and lets a test play the device by injecting received bytes through the same
// handler the real port's event thread calls.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial/ISerialPort.h"
#include "platform/sync/Clock.h"

namespace tarvo::testing {

// One thing done to the line: a short text ("write 3", "rts 1", "wait 777") and when.
struct LineEvent {
  std::string what;
  std::chrono::steady_clock::time_point at;
  std::vector<std::uint8_t> bytes;  // of a write
};

// The device's side of a fake line, shared by the test and the port it makes.
class FakeLine {
 public:
  bool offersKernelRs485 = false;  // set before the port opens

  SerialPortMaker Maker();

  void Record(std::string what, std::vector<std::uint8_t> bytes = {}) {
    std::lock_guard l(lock_);
    events_.push_back({std::move(what), std::chrono::steady_clock::now(), std::move(bytes)});
    changed_.notify_all();
  }
  // Forgets what was recorded and received, for the next case of a table.
  void Clear() {
    std::lock_guard l(lock_);
    events_.clear();
    rx_.clear();
  }
  std::vector<LineEvent> Events() {
    std::lock_guard l(lock_);
    return events_;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const LineEvent& e : Events()) out.push_back(e.what);
    return out;
  }
  // Waits (real time, bounded) until n writes have been recorded.
  bool WaitForWrites(std::size_t n) {
    std::unique_lock l(lock_);
    return changed_.wait_for(l, std::chrono::seconds(5), [&] {
      std::size_t writes = 0;
      for (const LineEvent& e : events_) writes += e.what.rfind("write", 0) == 0;
      return writes >= n;
    });
  }

  // Bytes from the device, queued as the driver would hold them. With notify they are announced
  // at once, as the port's event thread does; without, they wait in the driver (a late tail the
  // event thread has not picked up yet).
  void Inject(const std::vector<std::uint8_t>& bytes, bool notify = true) {
    std::function<void()> rx;
    {
      std::lock_guard l(lock_);
      rx_.insert(rx_.end(), bytes.begin(), bytes.end());
      rx = onRx_;
    }
    if (notify && rx) rx();
  }

 private:
  friend class FakeSerialPort;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<LineEvent> events_;
  std::deque<std::uint8_t> rx_;
  std::function<void()> onRx_;
  bool open_ = false;
};

class FakeSerialPort : public ISerialPort {
 public:
  explicit FakeSerialPort(FakeLine& line) : line_(line) {}
  ~FakeSerialPort() override { Close(); }

  void SetHandlers(std::function<void()> onRxChar, std::function<void()>) override {
    std::lock_guard l(line_.lock_);
    line_.onRx_ = std::move(onRxChar);
  }
  void Open(const std::string&, int, bool) override {
    {
      std::lock_guard l(line_.lock_);
      line_.open_ = true;
    }
    line_.Record("open");
  }
  void Close() override {
    std::lock_guard l(line_.lock_);
    line_.open_ = false;
    line_.onRx_ = nullptr;  // a closed port calls nobody
  }
  bool IsOpen() const override {
    std::lock_guard l(line_.lock_);
    return line_.open_;
  }
  bool SetFormat(const SerialFormat&) override { return true; }
  int InputCount() override {
    std::lock_guard l(line_.lock_);
    return static_cast<int>(line_.rx_.size());
  }
  int Read(std::uint8_t* buf, int max) override {
    std::lock_guard l(line_.lock_);
    int n = 0;
    for (; n < max && !line_.rx_.empty(); ++n) {
      buf[n] = line_.rx_.front();
      line_.rx_.pop_front();
    }
    return n;
  }
  bool Write(const std::uint8_t* bytes, int n) override {
    line_.Record("write " + std::to_string(n), std::vector<std::uint8_t>(bytes, bytes + n));
    return IsOpen();
  }
  bool Drain() override {
    line_.Record("drain");
    return IsOpen();
  }
  void PurgeInput() override {
    {
      std::lock_guard l(line_.lock_);
      line_.rx_.clear();
    }
    line_.Record("purge in");
  }
  void PurgeOutput() override { line_.Record("purge out"); }
  void SetRTS(bool on) override { line_.Record(on ? "rts 1" : "rts 0"); }
  bool SetDTR(bool on) override {
    line_.Record(on ? "dtr 1" : "dtr 0");
    return true;
  }
  bool SetKernelRs485(int holdMs) override {
    if (!line_.offersKernelRs485) return false;
    line_.Record("kernel-rs485 " + std::to_string(holdMs));
    return true;
  }

 private:
  FakeLine& line_;
};

inline SerialPortMaker FakeLine::Maker() {
  return [this] { return std::make_unique<FakeSerialPort>(*this); };
}

// A clock that notes every timed wait of the link on its line ("wait 777") and then waits in
// the clock it wraps (a FakeClock the test advances).
class LineClock final : public Clock {
 public:
  LineClock(FakeLine& line, Clock& inner) : line_(line), inner_(inner) {}
  uint32_t TickCount() override { return inner_.TickCount(); }
  uint64_t NowMs() override { return inner_.NowMs(); }
  WaitResult Wait(Event* a, Event* b, Event* c, uint32_t timeoutMs) override {
    line_.Record("wait " + std::to_string(timeoutMs));
    return inner_.Wait(a, b, c, timeoutMs);
  }
  void Sleep(uint32_t ms) override { inner_.Sleep(ms); }

 private:
  FakeLine& line_;
  Clock& inner_;
};

}  // namespace tarvo::testing

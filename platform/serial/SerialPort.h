#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/serial/ISerialPort.h"
#include "platform/serial/SerialTermios.h"
#include "platform/serial/UniqueFd.h"

namespace tarvo {

// A serial port that could not be opened or named; the message says which.
class SerialError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

// A serial device opened exclusively, raw and non-blocking, with an event thread that reports
// received bytes and an empty transmit buffer through callbacks.
class SerialPort : public ISerialPort {
 public:
  SerialPort();
  ~SerialPort() override;  // the destructor closes

  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Run on the port's event thread; set them before Open. They may call InputCount, Read,
  // Write and Close, but not Open, and must not destroy the port.
  std::function<void()> OnRxChar;   // bytes are waiting: read them with InputCount/Read
  std::function<void()> OnTxEmpty;  // everything written has left
  void SetHandlers(std::function<void()> onRxChar, std::function<void()> onTxEmpty) override;

  // Closes first when already open. Raises SerialError naming the path.
  void Open(const std::string& path, int baud, bool hardwareFlow) override;
  // Idempotent; stops the event thread first. Called from a callback it only stops the thread,
  // and the next Close, Open or the destructor finishes the job. A driver RS-485 mode this port
  // switched on is switched back off.
  void Close() override;
  bool IsOpen() const override;

  // Per frame. Returns false when the format had to be approximated (Linux has no one and a half
  // stop bits: two are used) or could not be applied.
  bool SetFormat(const SerialFormat& f) override;
  int InputCount() override;                      // bytes waiting to be read; 0 when closed
  int Read(std::uint8_t* buf, int max) override;  // non-blocking; bytes read, 0 when none
  // Waits up to 1 s for room in all; false when closed, on error or when time ran out.
  bool Write(const std::uint8_t* bytes, int n) override;
  // tcdrain, then the transmitter-empty bit where the driver reports it (a pseudo-terminal or a
  // driver without it: tcdrain alone). Close flushes the output first, so a drain held up by
  // hardware flow control does not hold up the close.
  bool Drain() override;
  void PurgeInput() override;
  void PurgeOutput() override;
  void SetRTS(bool on) override;  // devices without modem lines (pseudo-terminals) ignore it
  bool SetDTR(bool on) override;
  bool SetKernelRs485(int holdMs) override;

  // The rates with a termios constant: 1200 2400 4800 9600 19200 38400 57600 115200. Open takes
  // any other rate from 50 to 4000000 bit/s too, where the driver does (termios2).
  static bool IsSupportedBaud(int baud);

 private:
  void EventLoop();
  void CheckTxEmpty(int fd, std::uint64_t& reported);
  void Stop();
  void Finish();
  void Signal(int fd);
  void RestoreRs485();

  std::mutex lifecycle_;      // serialises Open and Close
  std::shared_mutex fdLock_;  // shared while a call uses the fds, exclusive to close them
  UniqueFd fd_;
  UniqueFd stop_;  // eventfd, left signalled: wakes the event thread and a waiting WriteByte
  UniqueFd kick_;  // eventfd, drained by the event thread: a write wants OnTxEmpty soon
  std::thread thread_;
  std::atomic<std::thread::id> eventThread_{};  // lets Close spot a call from a callback
  std::atomic<bool> open_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> hardwareFlow_{false};  // RTS/CTS: output may stall until the device is ready
  std::atomic<std::uint64_t> writes_{0};  // bytes accepted so far; TxEmpty reports catch up
  std::atomic<std::uint64_t> successfulReads_{0};  // tells a draining callback from an idle one
  // The driver's RS-485 settings before SetKernelRs485 changed them; guarded by lifecycle_ for
  // the restore and by rs485Lock_ against two callers.
  std::mutex rs485Lock_;
  bool rs485Changed_ = false;
  std::uint32_t savedRs485Flags_ = 0, savedRtsBefore_ = 0, savedRtsAfter_ = 0;
};

}  // namespace tarvo

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/serial/SerialTermios.h"

namespace tarvo {

// What a serial link needs of its port, so that a test can stand a recording fake in for the
// device and drive the line's timing without a real UART.
class ISerialPort {
 public:
  virtual ~ISerialPort() = default;

  // Run on the port's event thread; set before Open. The receive handler reads with
  // InputCount/Read; the transmit handler hears that everything written has left.
  virtual void SetHandlers(std::function<void()> onRxChar, std::function<void()> onTxEmpty) = 0;

  // Raises SerialError naming the path.
  virtual void Open(const std::string& path, int baud, bool hardwareFlow) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  virtual bool SetFormat(const SerialFormat& f) = 0;
  virtual int InputCount() = 0;
  virtual int Read(std::uint8_t* buf, int max) = 0;
  // Hands the n bytes to the driver at once (looping only on a partial write), so that no
  // scheduling pause can split a frame on the wire; true when all of them were accepted.
  virtual bool Write(const std::uint8_t* bytes, int n) = 0;
  // Returns once everything written has left the transmitter; false when the port is closed.
  virtual bool Drain() = 0;
  virtual void PurgeInput() = 0;   // drop what arrived and was not read yet
  virtual void PurgeOutput() = 0;  // drop what is queued for sending
  virtual void SetRTS(bool on) = 0;
  // Raises or lowers DTR (a modem hangs up when it drops); false where the device has no modem
  // lines (a pseudo-terminal), which leaves nothing to do.
  virtual bool SetDTR(bool on) {
    (void)on;
    return false;
  }
  // Lets the driver raise RTS for each transmission and lower it holdMs after its last bit.
  // False where the driver has no RS-485 mode: the port is then left as it was.
  virtual bool SetKernelRs485(int holdMs) = 0;
};

// Makes the port of a link; tests hand in one that makes fakes.
using SerialPortMaker = std::function<std::unique_ptr<ISerialPort>()>;

}  // namespace tarvo

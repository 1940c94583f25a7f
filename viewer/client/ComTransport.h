#pragma once
// The serial links' common settings, and the port-name rule they share with the server.

#include <cstdint>
#include <string>

#include "viewer/client/AnyTransportCustom.h"

namespace tarvo::viewer {

enum TComTransportSpeed : std::uint8_t {
  cts1200,
  cts2400,
  cts4800,
  cts9600,
  cts19200,
  cts38400,
  cts57600,
  cts115200
};
enum TComFlowContol : std::uint8_t { fcNone = 0, fcHardware = 1 };

// A name the server opens: COM1 to COM255 in any case without a leading zero, or an absolute
// device path.
bool ValidatePort(const std::string& name);

class TComTransport : public TAnyTransportCustom {
 public:
  using TAnyTransportCustom::TAnyTransportCustom;

  std::int32_t AnswerDelay() const { return FAnswerDelay; }
  void SetAnswerDelay(std::int32_t v) { FAnswerDelay = v, SendPropsToServer(); }
  std::int32_t Retries() const { return FRetries; }
  void SetRetries(std::int32_t v) { FRetries = v, SendPropsToServer(); }
  std::int32_t ByteTimeout() const { return FByteTimeout; }
  void SetByteTimeout(std::int32_t v) { FByteTimeout = v, SendPropsToServer(); }
  TComTransportSpeed Speed() const { return FSpeed; }
  void SetSpeed(TComTransportSpeed v) { FSpeed = v, SendPropsToServer(); }
  const std::string& Port() const { return FPort; }
  // An invalid name is refused with the message and leaves the old port; returns whether taken.
  bool SetPort(const std::string& name);
  TComFlowContol FlowControl() const { return FFlowControl; }
  void SetFlowControl(TComFlowContol v) { FFlowControl = v, SendPropsToServer(); }

 protected:
  // The serial part of the dialog arrays, read without assigning anything.
  struct SerialFields {
    std::string port;
    TComTransportSpeed speed;
    TComFlowContol flow = fcNone;
    std::int32_t answerDelay, byteTimeout, retries;
  };
  void AssignSerial(const SerialFields& f);
  // Elements 0-6 of the RS-232 and modem dialog arrays: kind, port, speed, flow control, answer
  // delay, byte time-out, retries (the ordinals as bytes).
  std::vector<Variant> DialogHeadWithFlow() const;
  static SerialFields ReadDialogHeadWithFlow(const SafeArray& a);

  std::int32_t FAnswerDelay = 500;
  std::int32_t FRetries = 10;
  std::int32_t FByteTimeout = 10;
  TComTransportSpeed FSpeed = cts19200;
  std::string FPort = "COM1";
  TComFlowContol FFlowControl = fcNone;
};

}  // namespace tarvo::viewer

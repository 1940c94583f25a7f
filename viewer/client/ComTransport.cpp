/*
 * Settings shared by the serial links: the port-name check and the conversion of the common fields
 * to and from the first seven elements of their dialog arrays. ReadDialogHeadWithFlow only parses
 * into a SerialFields value and AssignSerial stores one afterwards, so parsing runs before any
 * member is touched.
 */
#include "viewer/client/ComTransport.h"

#include "platform/serial/PortName.h"

namespace tarvo::viewer {

bool ValidatePort(const std::string& name) {
  // The server's own rule, less COM256, which the port settings never offered.
  if (!IsSerialPortName(name)) return false;
  if (name.front() == '/') return true;
  // IsSerialPortName has already passed the name, so a name not starting with '/' is three letters
  // and a number: "COM12" gives 12 and is taken, while "COM256" is refused.
  return std::stoi(name.substr(3)) <= 255;
}

bool TComTransport::SetPort(const std::string& name) {
  if (!ValidatePort(name)) {
    Fail(kBadParamText);
    return false;
  }
  // On refusal FPort keeps its old value and nothing goes to the server; only an accepted name is
  // stored and sent.
  FPort = name;
  SendPropsToServer();
  return true;
}

void TComTransport::AssignSerial(const SerialFields& f) {
  FPort = f.port;
  FSpeed = f.speed;
  FFlowControl = f.flow;
  FAnswerDelay = f.answerDelay;
  FByteTimeout = f.byteTimeout;
  FRetries = f.retries;
}

std::vector<Variant> TComTransport::DialogHeadWithFlow() const {
  return {Variant(TransportKind()),
          Variant(FPort),
          Variant(static_cast<std::uint8_t>(FSpeed)),
          Variant(static_cast<std::uint8_t>(FFlowControl)),
          Variant(FAnswerDelay),
          Variant(FByteTimeout),
          Variant(FRetries)};
}

TComTransport::SerialFields TComTransport::ReadDialogHeadWithFlow(const SafeArray& a) {
  SerialFields f;
  f.port = a.At(1).ToString();
  f.speed = static_cast<TComTransportSpeed>(ReadOrdinal(a.At(2), 8));
  f.flow = static_cast<TComFlowContol>(ReadOrdinal(a.At(3), 2));
  f.answerDelay = a.At(4).ToInt32();
  f.byteTimeout = a.At(5).ToInt32();
  f.retries = a.At(6).ToInt32();
  return f;
}

}  // namespace tarvo::viewer

#include "viewer/client/ComTransport.h"

#include "platform/serial/PortName.h"

namespace tarvo::viewer {

bool ValidatePort(const std::string& name) {
  // The server's own rule, less COM256, which the port settings never offered.
  if (!IsSerialPortName(name)) return false;
  if (name.front() == '/') return true;
  return std::stoi(name.substr(3)) <= 255;
}

bool TComTransport::SetPort(const std::string& name) {
  if (!ValidatePort(name)) {
    Fail(kBadParamText);
    return false;
  }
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

}  // namespace tarvo::viewer

/*
 * Builds and reads the arrays of the RS-232 and RS-485 links. ServerProps fills a SerialLinkArray
 * for the server. The dialog array has 9 elements. For RS-232 these are kind, port, speed, flow,
 * answer delay, byte timeout and retries. RS-485 has no flow element and puts the last-byte time
 * at 6. Both put the machine-name and DCOM tail at 7.
 */
#include "viewer/client/RS232Transport.h"

#include "server/core/ClientArrays.h"

namespace tarvo::viewer {

Variant TRS232Transport::ServerProps() const {
  SerialLinkArray a;
  a.kind = ttRS232;
  a.port = FPort;
  a.speed = FSpeed;
  a.flowControl = FFlowControl;
  a.answerDelay = FAnswerDelay;
  a.byteTimeout = FByteTimeout;
  a.retries = FRetries;
  return SerialTransportArray(a);
}

Variant TRS232Transport::PropsToVariant() const {
  std::vector<Variant> items = DialogHeadWithFlow();
  AppendDialogTail(items);
  return VariantArray(std::move(items));
}

void TRS232Transport::PropsFromVariant(const Variant& props) {
  const SafeArray& a = DialogArray(props, 9);
  const SerialFields f = ReadDialogHeadWithFlow(a);
  std::string host;
  bool dcom;
  ReadDialogTail(a, 7, host, dcom);
  // Fields are assigned only after every element has been read, without the setters'
  // SendPropsToServer calls.
  BeginUpdate();
  AssignSerial(f);
  ApplyDialogTail(host, dcom);
  EndUpdate();
}

// flowControl is not set here and keeps SerialLinkArray's initial value.
Variant TRS485Transport::ServerProps() const {
  SerialLinkArray a;
  a.kind = ttRS485;
  a.port = FPort;
  a.speed = FSpeed;
  a.answerDelay = FAnswerDelay;
  a.byteTimeout = FByteTimeout;
  a.retries = FRetries;
  a.lastByteTime = FLastByteTime;
  return SerialTransportArray(a);
}

Variant TRS485Transport::PropsToVariant() const {
  // Seven elements plus the tail make the nine that PropsFromVariant expects; the speed goes as a
  // byte.
  std::vector<Variant> items = {
      Variant(TransportKind()), Variant(FPort),        Variant(static_cast<std::uint8_t>(FSpeed)),
      Variant(FAnswerDelay),    Variant(FByteTimeout), Variant(FRetries),
      Variant(FLastByteTime)};
  AppendDialogTail(items);
  return VariantArray(std::move(items));
}

void TRS485Transport::PropsFromVariant(const Variant& props) {
  const SafeArray& a = DialogArray(props, 9);
  // ReadDialogHeadWithFlow does not fit here because there is no flow element. The fields are read
  // one by one, and f.flowControl keeps SerialFields' initial value when passed to AssignSerial.
  SerialFields f;
  f.port = a.At(1).ToString();
  f.speed = static_cast<TComTransportSpeed>(ReadOrdinal(a.At(2), 8));
  f.answerDelay = a.At(3).ToInt32();
  f.byteTimeout = a.At(4).ToInt32();
  f.retries = a.At(5).ToInt32();
  const std::int32_t lastByteTime = a.At(6).ToInt32();
  std::string host;
  bool dcom;
  ReadDialogTail(a, 7, host, dcom);
  BeginUpdate();
  AssignSerial(f);
  FLastByteTime = lastByteTime;
  ApplyDialogTail(host, dcom);
  EndUpdate();
}

}  // namespace tarvo::viewer

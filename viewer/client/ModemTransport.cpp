/*
 * Turns the modem link's fields into the arrays it exchanges. ServerProps builds the 16-element
 * array for the server, and PropsToVariant and PropsFromVariant build and read the 18-element
 * array the property dialog edits. CancelDialing queues an abort command on the server object.
 * GetStateMessage hands state numbers to the shared modem state texts.
 */
#include "viewer/client/ModemTransport.h"

#include "server/core/ClientArrays.h"
#include "server/core/ModemStates.h"

namespace tarvo::viewer {

void TModemTransport::CancelDialing() {
  CallServer([](ITransportServer& s) {
    s.AddTask(Variant(static_cast<std::uint8_t>(kTransportCommandAbort)));
  });
}

Variant TModemTransport::ServerProps() const {
  // The server gets the dial kind as a pulse flag, so dkPulse (0) gives true and dkTone (1) gives
  // false; speed and flow go as 32-bit numbers, whereas the dialog array keeps the dial kind as a
  // byte.
  return VariantArray(
      {Variant(TransportKind()), Variant(FPort), Variant(static_cast<std::uint32_t>(FSpeed)),
       Variant(static_cast<std::uint32_t>(FFlowControl)), Variant(FAnswerDelay),
       Variant(FByteTimeout), Variant(FRetries), Variant(FInitStr), Variant(FDialKind == dkPulse),
       Variant(FPhoneNumber), Variant(FConnectionTimeout), Variant(FRedialAttempts),
       Variant(FTimeBetweenAttempts), Variant(FRedialIfDropped), Variant(FMaxIdleTime),
       Variant(FModemEmulMode)});
}

Variant TModemTransport::PropsToVariant() const {
  std::vector<Variant> items = DialogHeadWithFlow();
  // These nine fill elements 7 to 15, between the head (elements 0 to 6) and the tail from element
  // 16.
  items.insert(
      items.end(),
      {Variant(FInitStr), Variant(static_cast<std::uint8_t>(FDialKind)), Variant(FPhoneNumber),
       Variant(FConnectionTimeout), Variant(FRedialAttempts), Variant(FTimeBetweenAttempts),
       Variant(FRedialIfDropped), Variant(FMaxIdleTime), Variant(FModemEmulMode)});
  AppendDialogTail(items);
  return VariantArray(std::move(items));
}

void TModemTransport::PropsFromVariant(const Variant& props) {
  const SafeArray& a = DialogArray(props, 18);
  const SerialFields f = ReadDialogHeadWithFlow(a);
  const std::string initStr = a.At(7).ToString();
  const auto dial = static_cast<TDialKind>(ReadOrdinal(a.At(8), 2));
  const std::string phone = a.At(9).ToString();
  const std::int32_t timeout = a.At(10).ToInt32(), redials = a.At(11).ToInt32(),
                     between = a.At(12).ToInt32();
  const bool redialIfDropped = a.At(13).ToBool();
  const std::int32_t maxIdle = a.At(14).ToInt32();
  const bool emul = a.At(15).ToBool();
  // Every element is read into locals before any field is touched. The fields are then written
  // directly rather than through the setters, each of which would call SendPropsToServer on its
  // own.
  std::string host;
  bool dcom;
  ReadDialogTail(a, 16, host, dcom);
  BeginUpdate();
  AssignSerial(f);
  FInitStr = initStr;
  FDialKind = dial;
  FPhoneNumber = phone;
  FConnectionTimeout = timeout;
  FRedialAttempts = redials;
  FTimeBetweenAttempts = between;
  FRedialIfDropped = redialIfDropped;
  FMaxIdleTime = maxIdle;
  FModemEmulMode = emul;
  ApplyDialogTail(host, dcom);
  EndUpdate();
}

std::string TModemTransport::GetStateMessage(std::int32_t state) const {
  return ModemStateText(state);
}

}  // namespace tarvo::viewer

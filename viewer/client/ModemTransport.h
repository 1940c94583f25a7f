/*
 * Declares the modem link component, a TComTransport of kind 2 that adds dialling settings. Every
 * setter but SetShowStatusWindow stores the value and then calls SendPropsToServer, so one
 * property change sends the whole set. PropsFromVariant instead writes the fields directly inside
 * BeginUpdate and EndUpdate. The server sees these fields through ServerProps, and the dialog sees
 * them through PropsToVariant.
 */
#pragma once
// The dial-up modem link component: the serial settings plus dialling, and the texts of the
// modem's progress states.

#include "viewer/client/ComTransport.h"

namespace tarvo::viewer {

// Stored as a byte in element 8 of the dialog array, so the numbers must keep matching the
// DialKindCB entries.
enum TDialKind : std::uint8_t { dkPulse = 0, dkTone = 1 };

class TModemTransport : public TComTransport {
 public:
  // Kind 2 is the value CreatePropsFrame maps to the modem frame.
  TModemTransport(IServerConnector& c, IMessageSink& m)
      : TComTransport(c, m, 2, "Modem connection") {}

  const std::string& InitStr() const { return FInitStr; }
  // The comma operator assigns before sending, so the server receives the new value.
  void SetInitStr(const std::string& v) { FInitStr = v, SendPropsToServer(); }
  const std::string& PhoneNumber() const { return FPhoneNumber; }
  void SetPhoneNumber(const std::string& v) { FPhoneNumber = v, SendPropsToServer(); }
  std::int32_t ConnectionTimeout() const { return FConnectionTimeout; }
  void SetConnectionTimeout(std::int32_t v) { FConnectionTimeout = v, SendPropsToServer(); }
  std::int32_t RedialAttempts() const { return FRedialAttempts; }
  void SetRedialAttempts(std::int32_t v) { FRedialAttempts = v, SendPropsToServer(); }
  std::int32_t TimeBetweenAttempts() const { return FTimeBetweenAttempts; }
  void SetTimeBetweenAttempts(std::int32_t v) { FTimeBetweenAttempts = v, SendPropsToServer(); }
  bool RedialIfDropped() const { return FRedialIfDropped; }
  void SetRedialIfDropped(bool v) { FRedialIfDropped = v, SendPropsToServer(); }
  std::int32_t MaxIdleTime() const { return FMaxIdleTime; }
  void SetMaxIdleTime(std::int32_t v) { FMaxIdleTime = v, SendPropsToServer(); }
  bool ModemEmulMode() const { return FModemEmulMode; }
  void SetModemEmulMode(bool v) { FModemEmulMode = v, SendPropsToServer(); }
  bool ShowStatusWindow() const { return FShowStatusWindow; }  // stored only
  // No SendPropsToServer here: ServerProps does not carry this flag.
  void SetShowStatusWindow(bool v) { FShowStatusWindow = v; }
  TDialKind DialKind() const { return FDialKind; }
  void SetDialKind(TDialKind v) { FDialKind = v, SendPropsToServer(); }

  // Asks the server to abort the dialling in progress; nothing comes back but the states.
  void CancelDialing();

  Variant ServerProps() const override;
  Variant PropsToVariant() const override;
  void PropsFromVariant(const Variant& props) override;
  std::string GetStateMessage(std::int32_t state) const override;

 private:
  std::string FInitStr = "atm0";
  std::string FPhoneNumber;
  std::int32_t FConnectionTimeout = 100;
  std::int32_t FRedialAttempts = 1;
  std::int32_t FTimeBetweenAttempts = 60;
  bool FRedialIfDropped = false;
  std::int32_t FMaxIdleTime = 1200000;
  bool FModemEmulMode = false;
  bool FShowStatusWindow = true;
  // With the default dkPulse, ServerProps sends the pulse flag as true.
  TDialKind FDialKind = dkPulse;
};

}  // namespace tarvo::viewer

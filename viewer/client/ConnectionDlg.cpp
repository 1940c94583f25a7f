/*
 * Loads the viewer's link and Modbus master settings from an ini file into the four transports and
 * the master when constructed, and writes them back when destroyed. Reading goes through each
 * component's own setters inside one BeginUpdate/EndUpdate bracket per component, so an open link
 * gets a single SetProps for each. The master is attached to its stored link only after its own
 * bracket has closed. Writing first restricts the file to its owner, then stores every key, with
 * enumerations as ordinals that the reading side checks against their ranges. Connect and
 * Disconnect are passed on to the TLinkCommands built over the master.
 */
#include "viewer/client/ConnectionDlg.h"

#include <tuple>

#include "platform/ini/IniFile.h"
#include "viewer/client/ModbusMaster.h"
#include "viewer/client/ModemTransport.h"
#include "viewer/client/RS232Transport.h"
#include "viewer/client/SettingsFolder.h"
#include "viewer/client/TrivialFTPTransport.h"

namespace tarvo::viewer {
namespace {

// Section names, shared by the read and write paths so the keys each side uses stay in step.
constexpr char kMaster[] = "Master";
constexpr char kModbus[] = "Modbus";
constexpr char kRS232[] = "RS232Transport";
constexpr char kRS485[] = "RS485Transport";
constexpr char kModem[] = "ModemTransport";
constexpr char kTrivialFTP[] = "TrivialFTPTransport";

// A stored ordinal outside its enumeration (a hand-edited or damaged file) counts as missing.
template <typename E>
E ReadEnum(const IniFile& ini, const char* section, const char* key, E def, int count) {
  const std::int32_t v = ini.ReadInteger(section, key, def);
  return v >= 0 && v < count ? static_cast<E>(v) : def;
}

}  // namespace

// FCommands is built in the initialiser list, so the settings are read in the body with every
// member ready; the components hold the stored values as soon as construction returns.
TConnectionDlg::TConnectionDlg(TLinkComponents links, IniFile& ini, IMessageSink& messages,
                               std::function<void(bool)> onOptimalUse,
                               std::vector<std::string> dbusDirs)
    : FLinks(links),
      FIni(ini),
      FMessages(messages),
      FOnOptimalUse(std::move(onOptimalUse)),
      FCommands(links.master, messages, std::move(dbusDirs)) {
  ReadSettings();
}

// The write is caught here because a destructor is noexcept by default, and an escaping IniError
// would end the program. Only std::exception types are caught.
TConnectionDlg::~TConnectionDlg() {
  try {
    WriteSettings();
  } catch (const std::exception& e) {
    FMessages.ShowMessage(e.what());
  }
}

void TConnectionDlg::ReadSettings() {
  // RS-232 and RS-485 share ReadSerial with a ByteTimeout default of 20, and only RS-232 reads
  // FlowControl. Each link gets its own bracket, so a live link receives exactly one SetProps.
  for (auto [section, link, withFlow] :
       {std::tuple<const char*, TComTransport*, bool>{kRS232, &FLinks.rs232, true},
        {kRS485, &FLinks.rs485, false}}) {
    link->BeginUpdate();
    ReadSerial(section, *link, withFlow, 20);
    link->EndUpdate();
  }
  // The master comes last, so whichever link it is bound to already holds its stored settings when
  // the bind sends them.
  ReadModem();
  ReadTrivialFTP();
  ReadMaster();
}

void TConnectionDlg::ReadSerial(const char* section, TComTransport& t, bool withFlow,
                                std::int32_t byteTimeout) {
  // SetPort can refuse a stored name such as LPT1; it then shows its message and keeps the port it
  // had, and the remaining keys are still read.
  t.SetPort(FIni.ReadString(section, "Port", "COM1"));
  // The counts are the sizes of the enumerations: 8 speeds and 2 flow-control values. Anything
  // outside them falls back to the default.
  t.SetSpeed(ReadEnum(FIni, section, "Speed", cts19200, 8));
  if (withFlow) t.SetFlowControl(ReadEnum(FIni, section, "FlowControl", fcNone, 2));
  t.SetAnswerDelay(FIni.ReadInteger(section, "AnswerDelay", 1000));
  t.SetRetries(FIni.ReadInteger(section, "Retries", 5));
  t.SetByteTimeout(FIni.ReadInteger(section, "ByteTimeout", byteTimeout));
  t.SetUseDCOM(FIni.ReadBool(section, "UseDCOM", false));
  t.SetRemoteMachineName(FIni.ReadString(section, "RemoteMachineName", ""));
}

void TConnectionDlg::ReadModem() {
  TModemTransport& m = FLinks.modem;
  m.BeginUpdate();
  // The modem reuses the serial keys under its own section, with a ByteTimeout default of 30. All
  // of its keys sit inside one bracket.
  ReadSerial(kModem, m, true, 30);
  m.SetInitStr(FIni.ReadString(kModem, "InitStr", ""));
  m.SetDialKind(ReadEnum(FIni, kModem, "DialKind", dkPulse, 2));
  m.SetPhoneNumber(FIni.ReadString(kModem, "PhoneNumber", ""));
  m.SetConnectionTimeout(FIni.ReadInteger(kModem, "ConnectionTimeout", 60));
  m.SetRedialAttempts(FIni.ReadInteger(kModem, "RedialAttempts", 3));
  m.SetTimeBetweenAttempts(FIni.ReadInteger(kModem, "TimeBetweenAttempts", 60));
  m.SetRedialIfDropped(FIni.ReadBool(kModem, "RedialIfDropped", false));
  m.SetMaxIdleTime(FIni.ReadInteger(kModem, "MaxIdleTime", 0));
  m.SetModemEmulMode(FIni.ReadBool(kModem, "ModemEmulMode", false));
  m.EndUpdate();
}

void TConnectionDlg::ReadTrivialFTP() {
  TTrivialFTPTransport& t = FLinks.tftp;
  t.BeginUpdate();
  // All of the TFTP keys are inside a single bracket, so an open link sees one SetProps in total,
  // not one per setter.
  t.SetHost(FIni.ReadString(kTrivialFTP, "Host", "localhost"));
  t.SetPort(FIni.ReadInteger(kTrivialFTP, "Port", 69));
  t.SetReadTimeout(FIni.ReadInteger(kTrivialFTP, "ReadTimeout", 4000));
  t.SetUseDCOM(FIni.ReadBool(kTrivialFTP, "UseDCOM", false));
  t.SetRemoteMachineName(FIni.ReadString(kTrivialFTP, "RemoteMachineName", ""));
  t.SetUseProxy(FIni.ReadBool(kTrivialFTP, "UseProxy", false));
  t.SetProxyAddr(FIni.ReadString(kTrivialFTP, "ProxyAddr", "localhost"));
  t.SetProxyPort(FIni.ReadInteger(kTrivialFTP, "ProxyPort", 1080));
  t.SetProxyUsername(FIni.ReadString(kTrivialFTP, "ProxyUsername", ""));
  t.SetProxyPassword(FIni.ReadString(kTrivialFTP, "ProxyPassword", ""));
  t.EndUpdate();
}

void TConnectionDlg::ReadMaster() {
  TModbusMaster& m = FLinks.master;
  m.BeginUpdate();
  // Mode has 2 values and Parity has 3, so a stored Parity of 2 is kept and 3 falls back to
  // mpNone.
  m.SetMode(ReadEnum(FIni, kModbus, "Mode", mmRTU, 2));
  m.SetParity(ReadEnum(FIni, kModbus, "Parity", mpNone, 3));
  const bool optimal = FIni.ReadBool(kModbus, "OptimalUseFunction", false);
  m.SetOptimalUseFunction(optimal);
  m.EndUpdate();
  // The callback gets the stored value only after the bracket has closed, and only when one was
  // given.
  if (FOnOptimalUse) FOnOptimalUse(optimal);
  // Bound after its bracket: binding to an open link sends the master's settings first, and
  // inside the bracket they would be held back.
  TAnyTransportCustom* const links[] = {&FLinks.rs232, &FLinks.rs485, &FLinks.modem, &FLinks.tftp};
  // Values 0 to 3 index the array above, and a missing key gives 0, the RS-232 link. Any other
  // value leaves the master's current transport untouched.
  const std::int32_t type = FIni.ReadInteger(kMaster, "TransportType", 0);
  if (type >= 0 && type < 4) m.SetTransport(links[type]);
}

void TConnectionDlg::WriteSettings() {
  // Done before any key is written, so the proxy password never sits in a file that others can
  // read.
  RestrictToOwner(FIni.FileName());
  WriteMaster();
  WriteSerial(kRS232, FLinks.rs232, true);
  WriteSerial(kRS485, FLinks.rs485, false);
  WriteModem();
  WriteTrivialFTP();
}

void TConnectionDlg::WriteMaster() {
  const TModbusMaster& m = FLinks.master;
  const TAnyTransportCustom* const links[] = {&FLinks.rs232, &FLinks.rs485, &FLinks.modem,
                                              &FLinks.tftp};
  // TransportType is written only when the master's transport is one of the four links. With none,
  // the key keeps whatever the file already held.
  for (std::int32_t i = 0; i < 4; ++i)
    if (m.Transport() == links[i]) FIni.WriteInteger(kMaster, "TransportType", i);
  // Enumerations are stored as ordinals, in the same ranges that ReadEnum accepts when reading.
  FIni.WriteInteger(kModbus, "Mode", m.Mode());
  FIni.WriteInteger(kModbus, "Parity", m.Parity());
  FIni.WriteBool(kModbus, "OptimalUseFunction", m.OptimalUseFunction());
}

void TConnectionDlg::WriteSerial(const char* section, const TComTransport& t, bool withFlow) {
  FIni.WriteString(section, "Port", t.Port());
  FIni.WriteInteger(section, "Speed", t.Speed());
  if (withFlow) FIni.WriteInteger(section, "FlowControl", t.FlowControl());
  FIni.WriteInteger(section, "AnswerDelay", t.AnswerDelay());
  FIni.WriteInteger(section, "Retries", t.Retries());
  FIni.WriteInteger(section, "ByteTimeout", t.ByteTimeout());
  FIni.WriteBool(section, "UseDCOM", t.UseDCOM());
  FIni.WriteString(section, "RemoteMachineName", t.RemoteMachineName());
}

void TConnectionDlg::WriteModem() {
  const TModemTransport& m = FLinks.modem;
  // The modem's serial keys are written with flow control included, matching ReadModem's call to
  // ReadSerial.
  WriteSerial(kModem, m, true);
  FIni.WriteString(kModem, "InitStr", m.InitStr());
  FIni.WriteInteger(kModem, "DialKind", m.DialKind());
  FIni.WriteString(kModem, "PhoneNumber", m.PhoneNumber());
  FIni.WriteInteger(kModem, "ConnectionTimeout", m.ConnectionTimeout());
  FIni.WriteInteger(kModem, "RedialAttempts", m.RedialAttempts());
  FIni.WriteInteger(kModem, "TimeBetweenAttempts", m.TimeBetweenAttempts());
  FIni.WriteBool(kModem, "RedialIfDropped", m.RedialIfDropped());
  FIni.WriteInteger(kModem, "MaxIdleTime", m.MaxIdleTime());
  FIni.WriteBool(kModem, "ModemEmulMode", m.ModemEmulMode());
}

void TConnectionDlg::WriteTrivialFTP() {
  const TTrivialFTPTransport& t = FLinks.tftp;
  FIni.WriteString(kTrivialFTP, "Host", t.Host());
  FIni.WriteInteger(kTrivialFTP, "Port", t.Port());
  FIni.WriteInteger(kTrivialFTP, "ReadTimeout", t.ReadTimeout());
  FIni.WriteBool(kTrivialFTP, "UseDCOM", t.UseDCOM());
  FIni.WriteString(kTrivialFTP, "RemoteMachineName", t.RemoteMachineName());
  FIni.WriteBool(kTrivialFTP, "UseProxy", t.UseProxy());
  FIni.WriteString(kTrivialFTP, "ProxyAddr", t.ProxyAddr());
  FIni.WriteInteger(kTrivialFTP, "ProxyPort", t.ProxyPort());
  FIni.WriteString(kTrivialFTP, "ProxyUsername", t.ProxyUsername());
  FIni.WriteString(kTrivialFTP, "ProxyPassword", t.ProxyPassword());
}

// The result and the text later returned by Reason both come from FCommands.
bool TConnectionDlg::Connect() {
  return FCommands.Connect();
}

// The result is judged from the master's link after the command: true when there is no link or it
// is no longer live, so a link still live after the call gives false.
bool TConnectionDlg::Disconnect() {
  FCommands.Disconnect();
  const TAnyTransportCustom* t = FLinks.master.Transport();
  return !(t && t->LiveChannel());
}

}  // namespace tarvo::viewer

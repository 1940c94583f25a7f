#pragma once
// The viewer's link settings between runs: reads them from Pelagon.ini when created, writes
// them back when freed, and offers the connect and disconnect commands. Not a window.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "viewer/client/ServerVersion.h"

namespace tarvo {
class IniFile;
class TDocStream;
}  // namespace tarvo

namespace tarvo::viewer {

class TComTransport;
class TModbusMaster;
class TModemTransport;
class TRS232Transport;
class TRS485Transport;
class TTrivialFTPTransport;

struct TLinkComponents {
  TRS232Transport& rs232;
  TRS485Transport& rs485;
  TModemTransport& modem;
  TTrivialFTPTransport& tftp;
  TModbusMaster& master;
};

class TConnectionDlg {
 public:
  // onOptimalUse gets the stored "OptimalUseFunction", for the main window's check item.
  TConnectionDlg(TLinkComponents links, IniFile& ini, IMessageSink& messages,
                 std::function<void(bool)> onOptimalUse = {},
                 std::vector<std::string> dbusDirs = InstalledDbusDirs());
  // Writes the settings; a failure is reported through the message sink.
  ~TConnectionDlg();
  TConnectionDlg(const TConnectionDlg&) = delete;
  TConnectionDlg& operator=(const TConnectionDlg&) = delete;

  void ReadSettings();
  // The components' current settings, enumerations as ordinals; the file is made readable by
  // its owner only first, as it holds the proxy password. Raises IniError.
  void WriteSettings();

  // The version check, then the master's link opens; false when it cannot.
  bool Connect();
  // Closes the master's link; true when the link now counts as closed.
  bool Disconnect();
  // Set by the data module on every link state report; cleared by Connect and Disconnect.
  bool ConnectionEventSeen() const { return FCommands.ConnectionEvent; }
  void SetConnectionEventSeen(bool seen) { FCommands.ConnectionEvent = seen; }
  const std::string& Reason() const { return FCommands.Reason(); }

  // The project's "Connection" stream holds nothing: links are the program's, not a project's.
  void ReadProjectStream(TDocStream&) {}
  void WriteProjectStream(TDocStream&) const {}

 private:
  // The serial keys, inside the caller's update bracket.
  void ReadSerial(const char* section, TComTransport& t, bool withFlow, std::int32_t byteTimeout);
  void ReadModem();
  void ReadTrivialFTP();
  void ReadMaster();
  void WriteSerial(const char* section, const TComTransport& t, bool withFlow);
  void WriteModem();
  void WriteTrivialFTP();
  void WriteMaster();

  TLinkComponents FLinks;
  IniFile& FIni;
  IMessageSink& FMessages;
  std::function<void(bool)> FOnOptimalUse;
  TLinkCommands FCommands;
};

}  // namespace tarvo::viewer

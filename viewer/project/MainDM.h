#pragma once
// The viewer's data module: the link components and the ModBus master that live for the whole
// run, the connect and disconnect commands, the link state the windows show, and the routing of
// every device answer to the frame that asked for it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/variant/Variant.h"
#include "viewer/client/DlgManager.h"
#include "viewer/client/ModbusMaster.h"
#include "viewer/client/ModemTransport.h"
#include "viewer/client/RS232Transport.h"
#include "viewer/client/ServerLink.h"
#include "viewer/client/ServerVersion.h"
#include "viewer/client/TrivialFTPTransport.h"

class QObject;

namespace tarvo::viewer {

class IUserDialogs;
class TConnectionDlg;
class TWorkForm;

// What the data module needs of the windows: the main window implements it.
class IMainDMView {
 public:
  virtual ~IMainDMView() = default;
  virtual void SetPanelText(int panel, const std::string& text) = 0;
  // A message on the project's link-point channel; nothing without a project window.
  virtual void ProjectTransmit(std::int32_t index, std::uint8_t kind, const Variant& value) = 0;
  // The open project's work forms in project order.
  virtual std::vector<TWorkForm*> WorkForms() const = 0;
  // Where the posted messages go; either may be null.
  virtual QObject* MainWindow() = 0;
  virtual QObject* ProjectWindow() = 0;
  virtual void SetConnectImage(int image) = 0;
  virtual void OpenForDevice(const std::string& name) = 0;
  // The link closed after the frames ended what was under way: no answer can come any more.
  virtual void LinkClosed() {}
};

// Image indexes of the connect action.
inline constexpr int kImageLinkClosed = 15;
inline constexpr int kImageLinkOpen = 16;

inline constexpr char kLinkOpenText[] = "Канал связи открыт";
inline constexpr char kLinkClosedText[] = "Канал связи закрыт";

class TMainDM {
 public:
  // dbusDirs: where the connect command looks for the server's type library.
  TMainDM(IServerConnector& connector, IUserDialogs& dialogs,
          std::vector<std::string> dbusDirs = InstalledDbusDirs());
  ~TMainDM();
  TMainDM(const TMainDM&) = delete;
  TMainDM& operator=(const TMainDM&) = delete;

  // The windows; none until the main window exists, and again after it is gone.
  void SetView(IMainDMView* view) { FView = view; }
  // The connection settings object that the main window creates: it holds the connect and
  // disconnect commands. None before the main window and after it.
  void SetConnectionDlg(TConnectionDlg* dlg) { FConnectionDlg = dlg; }
  const std::vector<std::string>& DbusDirs() const { return FDbusDirs; }

  TRS232Transport RS232Transport;
  TRS485Transport RS485Transport;
  TModemTransport ModemTransport;
  TTrivialFTPTransport TrivialFTPTransport;
  TModbusMaster MBMaster;
  TDlgManager ConnectionDlgManager;
  TDlgManager MasterDlgManager;

  bool Connected() const { return FConnected; }
  bool WaitingDeviceName() const { return FWaitingDeviceName; }
  bool ConnectionEventSeen() const;
  std::string LastConfigDir;
  std::string LastArchiveDir;

  // The connect and disconnect commands of the connection settings object: Connect is false
  // when the version check failed or the server could not be reached (the link stays closed);
  // the open itself is reported later through the link's state. Both false without one.
  bool Connect();
  bool Disconnect();

  // The link state change as every link component reports it: the flag, the work forms, the
  // connect image, panel 2 with (2, 2, text), and 1138 to the project window on open.
  void ApplyLinkState(bool connected);
  // Asks the device at `address` for its name so that its library project can be opened. A
  // request made while the link is still opening would be dropped (no server master yet), so
  // it goes out when the link reports open; a link that fails to open ends the wait.
  void RequestDeviceName(std::int32_t address);

  // Every answer of the master (bound to MBMaster.OnExchange).
  void RouteAnswer(std::int32_t qid, std::int32_t mbAddr, std::int32_t funNumber,
                   const Variant& value, std::int32_t result);

  // The device search dialog, while it is open, takes the QID 0 answers nobody waits for:
  // device name (cut at the first zero), result text, result code.
  std::function<void(const std::string& name, const std::string& text, std::int32_t result)>
      OnDeviceSearchAnswer;

 private:
  void HandleStateChanged(TAnyTransportCustom& sender, std::int32_t newState,
                          const std::string& message);
  void SendDeviceNameRequest();
  void ShowResult(const std::string& text);

  IUserDialogs& FDialogs;
  IMainDMView* FView = nullptr;
  std::vector<std::string> FDbusDirs;
  TConnectionDlg* FConnectionDlg = nullptr;
  bool FConnected = false;
  bool FWaitingDeviceName = false;
  // A device-name request waits for the link to open.
  bool FDeviceNameDue = false;
};

// The value of a device-name answer as text, cut at the first zero character.
std::string DeviceNameOf(const Variant& value);

}  // namespace tarvo::viewer

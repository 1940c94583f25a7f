/*
 * Owns the four link components and the ModBus master for the whole run and wires their callbacks
 * to itself. Link open and close events go to ApplyLinkState, modem and TFTP state messages go to
 * HandleStateChanged, and every master answer goes to RouteAnswer. The windows are reached only
 * through the view and the connection dialog, which the main window sets and clears, so each use
 * checks for null. A device-name request stays pending in FDeviceNameDue until the link opens, and
 * FWaitingDeviceName stays set until its answer comes or the request fails.
 */
#include "viewer/project/MainDM.h"

#include "server/core/Definitions.h"
#include "viewer/client/ConnectionDlg.h"
#include "viewer/frames/BaseFrame.h"
#include "viewer/project/forms/Messages.h"
#include "viewer/project/forms/UserDialogs.h"
#include "viewer/project/forms/WorkForm.h"

namespace tarvo::viewer {

namespace {
// The modem reported NO CARRIER: the project window closes the link.
constexpr std::int32_t kStateNoCarrier = 8;
}  // namespace

// A value that cannot be converted to text gives an empty name rather than an exception.
std::string DeviceNameOf(const Variant& value) {
  std::string name;
  try {
    name = value.ToString();
  } catch (const std::exception&) {
    return {};
  }
  if (const auto zero = name.find('\0'); zero != std::string::npos) name.resize(zero);
  return name;
}

TMainDM::TMainDM(IServerConnector& connector, IUserDialogs& dialogs,
                 std::vector<std::string> dbusDirs)
    : RS232Transport(connector, dialogs),
      RS485Transport(connector, dialogs),
      ModemTransport(connector, dialogs),
      TrivialFTPTransport(connector, dialogs),
      MBMaster(connector, dialogs),
      FDialogs(dialogs),
      FDbusDirs(std::move(dbusDirs)) {
  MasterDlgManager.SetMaster(&MBMaster);
  MasterDlgManager.SetShowMasterProps(true);
  ConnectionDlgManager.SetMaster(&MBMaster);
  for (TAnyTransportCustom* t : std::initializer_list<TAnyTransportCustom*>{
           &RS232Transport, &RS485Transport, &ModemTransport, &TrivialFTPTransport}) {
    t->SetDlgManager(&ConnectionDlgManager);
    // Every link reports open and close in the same way; the connection dialog is told that an
    // event came before the new state is applied.
    t->OnChangeConnected = [this](TAnyTransportCustom&, bool connected) {
      if (FConnectionDlg) FConnectionDlg->SetConnectionEventSeen(true);
      ApplyLinkState(connected);
    };
  }
  ModemTransport.SetShowStatusWindow(false);
  for (TAnyTransportCustom* t :
       std::initializer_list<TAnyTransportCustom*>{&ModemTransport, &TrivialFTPTransport}) {
    // Only the modem and TFTP links send state messages on to panel 3.
    t->OnStateChanged = [this](TAnyTransportCustom& sender, std::int32_t, std::int32_t state,
                               const std::string& message) {
      HandleStateChanged(sender, state, message);
    };
  }
  // RS232 is the master's link until something else sets one.
  MBMaster.SetTransport(&RS232Transport);
  MBMaster.OnExchange = [this](TModbusMaster&, std::int32_t qid, std::int32_t mbAddr,
                               std::int32_t fun, const Variant& value, std::int32_t result) {
    RouteAnswer(qid, mbAddr, fun, value, result);
  };
}

TMainDM::~TMainDM() {
  // The links report their closing while they go: nobody is left to show it.
  FView = nullptr;
  MBMaster.OnExchange = nullptr;
  for (TAnyTransportCustom* t : std::initializer_list<TAnyTransportCustom*>{
           &RS232Transport, &RS485Transport, &ModemTransport, &TrivialFTPTransport}) {
    t->OnChangeConnected = nullptr;
    t->OnStateChanged = nullptr;
  }
  MBMaster.SetTransport(nullptr);
}

bool TMainDM::Connect() {
  return FConnectionDlg && FConnectionDlg->Connect();
}

bool TMainDM::Disconnect() {
  return FConnectionDlg && FConnectionDlg->Disconnect();
}

bool TMainDM::ConnectionEventSeen() const {
  return FConnectionDlg && FConnectionDlg->ConnectionEventSeen();
}

// The work forms are refreshed before LinkClosed, so they already see the new flag; panel 2 and
// link-point index 2 get the same text.
void TMainDM::ApplyLinkState(bool connected) {
  FConnected = connected;
  if (FView) {
    for (TWorkForm* form : FView->WorkForms()) {
      form->UpdateControls();
      form->BroadcastLinkState();
    }
    if (!connected) FView->LinkClosed();
    FView->SetConnectImage(connected ? kImageLinkOpen : kImageLinkClosed);
    const std::string text = connected ? kLinkOpenText : kLinkClosedText;
    FView->SetPanelText(2, text);
    FView->ProjectTransmit(2, 2, Variant(text));
    if (connected) PostMessage(FView->ProjectWindow(), kMsgLinkNotify, 0);
  }
  // A request deferred by RequestDeviceName goes out only on a successful open with a server
  // master; any other state change ends it.
  if (FDeviceNameDue) {
    FDeviceNameDue = false;
    if (connected && MBMaster.HasServerObject())
      SendDeviceNameRequest();
    else
      FWaitingDeviceName = false;  // the request never left: a later answer is not ours
  }
}

void TMainDM::HandleStateChanged(TAnyTransportCustom&, std::int32_t state,
                                 const std::string& message) {
  if (FView) {
    FView->SetPanelText(3, message);
    FView->ProjectTransmit(3, 2, Variant(message));
    if (state == kStateNoCarrier) PostMessage(FView->ProjectWindow(), kMsgNoCarrier);
  }
}

// The address is set first so that a deferred request uses it too. A link that is not open yet, or
// is open without a server master, leaves the request to ApplyLinkState.
void TMainDM::RequestDeviceName(std::int32_t address) {
  MBMaster.SetDeviceAddress(address);
  FWaitingDeviceName = true;
  if (FConnected && MBMaster.HasServerObject()) {
    FDeviceNameDue = false;
    SendDeviceNameRequest();
  } else {
    FDeviceNameDue = true;
  }
}

// A failed send shows the error and ends the wait, so a later answer goes to the device search
// instead.
void TMainDM::SendDeviceNameRequest() {
  try {
    MBMaster.GetDeviceName(0);
  } catch (const std::exception& e) {
    FWaitingDeviceName = false;
    FDialogs.ShowError(e.what());
  }
}

void TMainDM::ShowResult(const std::string& text) {
  if (!FView) return;
  FView->SetPanelText(3, text);
  FView->ProjectTransmit(3, 2, Variant(text));
}

// Every answer's result text goes to panel 3 first. An answer with a non-zero QID goes to the
// first work form, in project order, that holds a frame for it, and only there; with no such
// frame, or no view, it is dropped. Answers with QID 0 go to a waiting device-name request first,
// and otherwise to the device search.
void TMainDM::RouteAnswer(std::int32_t qid, std::int32_t mbAddr, std::int32_t funNumber,
                          const Variant& value, std::int32_t result) {
  const std::string text = ResultText(result);
  ShowResult(text);
  if (qid != 0) {
    if (!FView) return;
    for (TWorkForm* form : FView->WorkForms()) {
      TBaseFrame* frame = form->FindFrameByQuery(qid);
      if (!frame) continue;
      try {
        frame->ExchangeResult(qid, mbAddr, text, result, value, funNumber);
      } catch (...) {
        // A frame's fault in handling its answer must not end the program.
      }
      return;
    }
    return;
  }
  if (FWaitingDeviceName) {
    FWaitingDeviceName = false;
    // A failed name request shows the error and asks the main window to open the device search; a
    // successful one opens the device's project by its name.
    if (result != 0) {
      FDialogs.ShowError("Ошибка при получении информации о приборе: \"" + text + "\"");
      if (FView) PostMessage(FView->MainWindow(), kMsgOpenDeviceSearch);
      return;
    }
    if (FView) FView->OpenForDevice(DeviceNameOf(value));
    return;
  }
  if (OnDeviceSearchAnswer) OnDeviceSearchAnswer(DeviceNameOf(value), text, result);
}

}  // namespace tarvo::viewer

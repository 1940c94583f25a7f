#pragma once
// The common base of the viewer's link components: holds a link's settings, creates the
// server's AnyTransport when the link is opened, sends the settings as the property array and
// turns the server's state reports into OnChangeConnected and OnStateChanged. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/variant/Variant.h"
#include "viewer/client/ServerLink.h"

namespace tarvo::viewer {

class TAnyMasterCustom;
class TDlgManager;

class TAnyTransportCustom {
 public:
  TAnyTransportCustom(IServerConnector& connector, IMessageSink& messages,
                      std::uint8_t transportKind, std::string displayName);
  virtual ~TAnyTransportCustom();
  TAnyTransportCustom(const TAnyTransportCustom&) = delete;
  TAnyTransportCustom& operator=(const TAnyTransportCustom&) = delete;

  bool LiveChannel() const { return FLiveChannel; }
  // Opens or closes the link; LiveChannel follows the server's report. An open that cannot
  // reach the server leaves the link closed and fires OnChangeConnected(false) at once
  // (LastError says why). A close counts when the server took it: the link is closed then,
  // and the server's own later report of it is not passed on.
  virtual void SetLiveChannel(bool value);

  const std::string& RemoteMachineName() const { return FRemoteMachineName; }
  void SetRemoteMachineName(const std::string& name);
  bool UseDCOM() const { return FUseDCOM; }
  void SetUseDCOM(bool value);
  std::uint8_t ConnectKind() const { return FUseDCOM ? 3 : 0; }
  bool KeepAliveOnDisconnect() const { return FKeepAliveOnDisconnect; }
  void SetKeepAliveOnDisconnect(bool value) { FKeepAliveOnDisconnect = value; }
  const std::string& DisplayName() const { return FDisplayName; }
  void SetDisplayName(const std::string& name) { FDisplayName = name; }
  TDlgManager* DlgManager() const { return FDlgManager; }
  void SetDlgManager(TDlgManager* manager);
  std::uint8_t TransportKind() const { return FTransportKind; }
  std::int32_t TransportID() const { return FTransportID; }
  bool HasServerObject() const { return FServer != nullptr; }
  // Where this component's messages go; the settings dialog shows its own there too.
  IMessageSink& MessageSink() const { return Messages; }
  // Why the last open could not reach the server; empty after a successful one.
  const std::string& LastError() const { return FLastError; }

  void BeginUpdate() { FUpdating = true; }
  void EndUpdate();

  void AddMaster(TAnyMasterCustom* master);
  void RemoveMaster(TAnyMasterCustom* master);
  const std::vector<TAnyMasterCustom*>& Masters() const { return FMasters; }

  std::function<void(TAnyTransportCustom& sender, bool connected)> OnChangeConnected;
  std::function<void(TAnyTransportCustom& sender, std::int32_t oldState, std::int32_t newState,
                     const std::string& message)>
      OnStateChanged;

  // The server's report of the link's state.
  virtual void HandleStateChanged(std::int32_t oldState, std::int32_t newState, std::int32_t id);
  virtual void HandleTransportIDChanged(std::int32_t id);
  virtual void SendPropsToServer();
  // The array of the settings dialog, and reading it back: every element is converted before
  // any is assigned, so a bad one (VariantError) changes nothing.
  virtual Variant PropsToVariant() const = 0;
  virtual void PropsFromVariant(const Variant& props) = 0;
  virtual std::string GetStateMessage(std::int32_t state) const;
  // The property array the server reads.
  virtual Variant ServerProps() const = 0;
  // The server is gone: every object of it is dropped without a call and the link closes.
  void ServerGone();

 protected:
  bool CreateServerObject();
  void FreeServerObject();
  ITransportServer* Server() { return FServer.get(); }
  // Raise ServerGoneError through to here: runs the closed state and reports false.
  template <typename F>
  bool CallServer(F&& call);
  void Fail(const std::string& text) { Messages.ShowMessage(text); }
  // Reads RemoteMachineName and UseDCOM from the dialog array's last two elements.
  void ReadDialogTail(const SafeArray& a, std::size_t at, std::string& host, bool& dcom) const;
  void AppendDialogTail(std::vector<Variant>& items) const;
  void ApplyDialogTail(const std::string& host, bool dcom);

  IServerConnector& Connector;
  IMessageSink& Messages;

 private:
  void CloseLocally();

  bool FLiveChannel = false;
  std::string FRemoteMachineName;
  bool FUseDCOM = false;
  TDlgManager* FDlgManager = nullptr;
  std::string FDisplayName;
  bool FKeepAliveOnDisconnect = false;
  std::vector<TAnyMasterCustom*> FMasters;
  std::unique_ptr<ITransportServer> FServer;
  std::int32_t FTransportID = -1;
  bool FUpdating = false;
  std::uint8_t FTransportKind;
  bool FClosedByUs = false;  // a close of ours counted already: the server's report is silent
  std::string FLastError;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The dialog array, one-dimensional from 0 with at least `size` elements; VariantError else.
const SafeArray& DialogArray(const Variant& props, std::int64_t size);
// An ordinal of an enumeration with `count` values; VariantError when outside.
std::uint8_t ReadOrdinal(const Variant& v, int count);

template <typename F>
bool TAnyTransportCustom::CallServer(F&& call) {
  return CallOrGone(FServer.get(), std::forward<F>(call), [this] { ServerGone(); });
}

}  // namespace tarvo::viewer

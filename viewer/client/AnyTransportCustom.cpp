#include "viewer/client/AnyTransportCustom.h"

#include <algorithm>

#include "viewer/client/AnyMasterCustom.h"
#include "viewer/client/DlgManager.h"

namespace tarvo::viewer {

const SafeArray& DialogArray(const Variant& props, std::int64_t size) {
  if (!props.IsArray() || props.Array().Dims() != 1 || props.Array().Lower() != 0 ||
      props.Array().Count() < size)
    throw VariantError(VariantErrorKind::BadArray, "the settings array is too short");
  return props.Array();
}

std::uint8_t ReadOrdinal(const Variant& v, int count) {
  const std::int64_t n = v.ToInt64();
  if (n < 0 || n >= count) throw VariantError(VariantErrorKind::Overflow, "ordinal out of range");
  return static_cast<std::uint8_t>(n);
}

TAnyTransportCustom::TAnyTransportCustom(IServerConnector& connector, IMessageSink& messages,
                                         std::uint8_t transportKind, std::string displayName)
    : Connector(connector),
      Messages(messages),
      FDisplayName(std::move(displayName)),
      FTransportKind(transportKind) {}

TAnyTransportCustom::~TAnyTransportCustom() {
  *FAlive = false;
  SetDlgManager(nullptr);
  const auto masters = FMasters;
  FMasters.clear();
  for (TAnyMasterCustom* m : masters) m->TransportDestroyed();
  FreeServerObject();
}

void TAnyTransportCustom::SetRemoteMachineName(const std::string& name) {
  FRemoteMachineName = name;
  for (TAnyMasterCustom* m : FMasters) m->CopyConnection(FRemoteMachineName, ConnectKind());
}

void TAnyTransportCustom::SetUseDCOM(bool value) {
  FUseDCOM = value;
  for (TAnyMasterCustom* m : FMasters) m->CopyConnection(FRemoteMachineName, ConnectKind());
}

void TAnyTransportCustom::SetDlgManager(TDlgManager* manager) {
  if (manager == FDlgManager) return;
  if (FDlgManager) FDlgManager->Unregister(this);
  FDlgManager = manager;
  if (FDlgManager) FDlgManager->Register(this);
}

void TAnyTransportCustom::EndUpdate() {
  if (!FUpdating) return;
  FUpdating = false;
  SendPropsToServer();
}

void TAnyTransportCustom::SendPropsToServer() {
  if (!FServer || FUpdating) return;
  const Variant props = ServerProps();
  CallServer([&](ITransportServer& s) { s.SetProps(props); });
}

std::string TAnyTransportCustom::GetStateMessage(std::int32_t) const {
  return {};
}

bool TAnyTransportCustom::CreateServerObject() {
  if (FServer) return true;
  std::weak_ptr<bool> alive = FAlive;
  try {
    FServer = Connector.CreateTransport(
        ConnectKind(), ConnectKind() == 3 ? FRemoteMachineName : std::string(),
        [this, alive](std::int32_t o, std::int32_t n, std::int32_t id) {
          if (alive.lock()) HandleStateChanged(o, n, id);
        },
        [this, alive] {
          if (alive.lock()) ServerGone();
        });
  } catch (const std::exception& e) {
    FServer.reset();
    FLastError = e.what();
    return false;
  }
  FLastError.clear();
  FClosedByUs = false;  // a new object has no close of ours to report
  return true;
}

void TAnyTransportCustom::FreeServerObject() {
  FServer.reset();
}

void TAnyTransportCustom::SetLiveChannel(bool value) {
  if (value == FLiveChannel) return;
  if (!CreateServerObject()) {
    FLiveChannel = false;
    // Nobody else will ever report this open: say at once that the link stays closed.
    if (value && OnChangeConnected) OnChangeConnected(*this, false);
    return;
  }
  if (value) {
    SendPropsToServer();
    if (!FServer) return;  // the server went while it took the settings
    CallServer([&](ITransportServer& s) { s.SetConnected(true); });
    return;
  }
  if (CallServer([&](ITransportServer& s) { s.SetConnected(false); })) CloseLocally();
}

void TAnyTransportCustom::CloseLocally() {
  // The close counts now: a connect that follows at once must not meet a stale close report.
  FClosedByUs = false;
  HandleStateChanged(1, 0, -1);
  // A server object let go drops its queued events: no stale report will come to swallow, and
  // the next object's first close (a port that cannot be opened) must be heard.
  FClosedByUs = FServer != nullptr;
}

void TAnyTransportCustom::HandleTransportIDChanged(std::int32_t id) {
  FTransportID = id;
  for (TAnyMasterCustom* m : std::vector<TAnyMasterCustom*>(FMasters)) {
    std::lock_guard l(m->Lock());
    try {
      m->SetTransportID(id);
    } catch (const std::exception& e) {
      // The master stays unbound; the others and the link itself still follow the report.
      Fail(e.what());
    }
    if (!FServer && id != -1) break;  // the server went while binding
  }
  FLiveChannel = FServer && id != -1;
  if (!FLiveChannel && !FKeepAliveOnDisconnect) FreeServerObject();
}

void TAnyTransportCustom::HandleStateChanged(std::int32_t oldState, std::int32_t newState,
                                             std::int32_t id) {
  if (newState == 0 && FClosedByUs) {
    FClosedByUs = false;  // our own close, counted when the call returned
    return;
  }
  if (newState == 1) FClosedByUs = false;
  if (newState == 0 || newState == 1) {
    HandleTransportIDChanged(id);
    if (OnChangeConnected) OnChangeConnected(*this, FLiveChannel);
  }
  if (OnStateChanged) OnStateChanged(*this, oldState, newState, GetStateMessage(newState));
}

void TAnyTransportCustom::ServerGone() {
  // Every object of that server reports it: the link closes once.
  if (!FServer && !FLiveChannel && FTransportID == -1) return;
  FClosedByUs = false;
  if (FServer) FServer->Abandon();
  FServer.reset();
  for (TAnyMasterCustom* m : FMasters) m->DropServerObject();
  const bool wasLive = FLiveChannel;
  FTransportID = -1;
  FLiveChannel = false;
  if (OnChangeConnected) OnChangeConnected(*this, false);
  if (wasLive && OnStateChanged) OnStateChanged(*this, 1, 0, GetStateMessage(0));
}

void TAnyTransportCustom::AddMaster(TAnyMasterCustom* master) {
  if (std::find(FMasters.begin(), FMasters.end(), master) == FMasters.end())
    FMasters.push_back(master);
  master->CopyConnection(FRemoteMachineName, ConnectKind());
  master->SetTransportID(FTransportID);
}

void TAnyTransportCustom::RemoveMaster(TAnyMasterCustom* master) {
  std::erase(FMasters, master);
  master->SetTransportID(-1);
}

void TAnyTransportCustom::AppendDialogTail(std::vector<Variant>& items) const {
  items.push_back(Variant(FRemoteMachineName));
  items.push_back(Variant(FUseDCOM));
}

void TAnyTransportCustom::ReadDialogTail(const SafeArray& a, std::size_t at, std::string& host,
                                         bool& dcom) const {
  host = a.At(static_cast<std::int32_t>(at)).ToString();
  dcom = a.At(static_cast<std::int32_t>(at + 1)).ToBool();
}

void TAnyTransportCustom::ApplyDialogTail(const std::string& host, bool dcom) {
  SetRemoteMachineName(host);
  SetUseDCOM(dcom);
}

}  // namespace tarvo::viewer

#include "viewer/client/AnyMasterCustom.h"

#include "viewer/client/AnyTransportCustom.h"

namespace tarvo::viewer {

TAnyMasterCustom::TAnyMasterCustom(IServerConnector& connector, IMessageSink& messages,
                                   std::uint8_t masterType)
    : Messages(messages), Connector(connector), FMasterType(masterType) {}

TAnyMasterCustom::~TAnyMasterCustom() {
  *FAlive = false;
  SetTransport(nullptr);
  FreeServerObject();
}

void TAnyMasterCustom::SetTransport(TAnyTransportCustom* transport) {
  if (transport == FTransport) return;
  if (FTransport) FTransport->RemoveMaster(this);
  FTransport = transport;
  if (FTransport) FTransport->AddMaster(this);
}

void TAnyMasterCustom::TransportDestroyed() {
  FTransport = nullptr;
  SetTransportID(-1);
}

void TAnyMasterCustom::CopyConnection(const std::string& host, std::uint8_t connectKind) {
  FRemoteMachineName = host;
  FConnectKind = connectKind;
}

void TAnyMasterCustom::EndUpdate() {
  if (!FUpdating) return;
  FUpdating = false;
  SendPropsToServer();
}

void TAnyMasterCustom::SendPropsToServer() {
  if (!FServer || FUpdating) return;
  const Variant props = ServerProps();
  CallServer([&](IMasterServer& s) { s.SetProps(props); });
}

void TAnyMasterCustom::FreeTask(std::int32_t qid) {
  CallServer([&](IMasterServer& s) { s.FreeTask(qid); });
}

bool TAnyMasterCustom::CreateServerObject() {
  if (FServer) return true;
  std::weak_ptr<bool> alive = FAlive;
  try {
    FServer = Connector.CreateMaster(
        FConnectKind, FConnectKind == 3 ? FRemoteMachineName : std::string(),
        [this, alive](const Variant& reply) {
          if (alive.lock()) HandleExchange(reply);
        },
        [this, alive] {
          if (alive.lock()) ServerGone();
        });
  } catch (const std::exception& e) {
    FServer.reset();
    Messages.ShowMessage(e.what());
    return false;
  }
  return true;
}

void TAnyMasterCustom::FreeServerObject() {
  FServer.reset();
}

void TAnyMasterCustom::DropServerObject() {
  if (FServer) FServer->Abandon();
  FServer.reset();
  FTransportID = -1;
}

void TAnyMasterCustom::ServerGone() {
  // The link's object lived in the same server: the whole link closes.
  if (FTransport) FTransport->ServerGone();
  DropServerObject();
}

void TAnyMasterCustom::SetTransportID(std::int32_t id) {
  if (id == FTransportID) return;
  FTransportID = id;
  if (id != -1) {
    // A bind that fails leaves the master unbound (ID -1, no object), so that the next report of
    // the link tries again instead of being taken for a bind already done.
    if (!CreateServerObject()) {
      FTransportID = -1;
      return;
    }
    try {
      SendPropsToServer();
      CallServer([&](IMasterServer& s) { s.SetTransportID(id); });
    } catch (...) {
      FreeServerObject();
      FTransportID = -1;
      throw;
    }
    if (!FServer) FTransportID = -1;  // the server went while binding
    return;
  }
  try {
    CallServer([&](IMasterServer& s) { s.SetTransportID(-1); });
  } catch (...) {
    // Unbound all the same: the object goes below.
  }
  FreeServerObject();
}

}  // namespace tarvo::viewer

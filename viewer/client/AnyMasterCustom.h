#pragma once
// The common base of the viewer's protocol masters: bound to one link component, it owns the
// server's AnyMaster while that link is open, gives it the master's settings before binding it
// to the link, and frees it when the link closes. Main thread only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/variant/Variant.h"
#include "viewer/client/ServerLink.h"

namespace tarvo::viewer {

class TAnyTransportCustom;

enum TQueryType : std::uint8_t { qtNormal = 0, qtHigh = 1, qtInplace = 2 };

class TAnyMasterCustom {
 public:
  TAnyMasterCustom(IServerConnector& connector, IMessageSink& messages, std::uint8_t masterType);
  virtual ~TAnyMasterCustom();
  TAnyMasterCustom(const TAnyMasterCustom&) = delete;
  TAnyMasterCustom& operator=(const TAnyMasterCustom&) = delete;

  TAnyTransportCustom* Transport() const { return FTransport; }
  void SetTransport(TAnyTransportCustom* transport);
  TQueryType QueryType() const { return FQueryType; }
  void SetQueryType(TQueryType value) { FQueryType = value; }
  std::int32_t TransportID() const { return FTransportID; }
  std::int32_t LastResult() const { return FLastResult; }
  std::uint8_t MasterType() const { return FMasterType; }
  std::uint8_t ConnectKind() const { return FConnectKind; }
  const std::string& RemoteMachineName() const { return FRemoteMachineName; }
  bool HasServerObject() const { return FServer != nullptr; }
  // Where this component's messages go; the settings dialog shows its own there too.
  IMessageSink& MessageSink() const { return Messages; }

  // Binds to the link of that ID (creating the server object with this master's settings), or
  // unbinds with -1 (the server object is freed even when the server's unbinding failed).
  // Raises what the server raised on binding; the master then stays unbound.
  void SetTransportID(std::int32_t id);
  void BeginUpdate() { FUpdating = true; }
  void EndUpdate();
  void FreeTask(std::int32_t qid);
  void SendPropsToServer();

  virtual Variant ServerProps() const = 0;
  virtual Variant PropsToVariant() const = 0;
  virtual void PropsFromVariant(const Variant& props) = 0;
  virtual void HandleExchange(const Variant& reply) = 0;

  // Called by the link component.
  void CopyConnection(const std::string& host, std::uint8_t connectKind);
  void TransportDestroyed();
  // The server is gone: drop the object without calls.
  void DropServerObject();
  std::recursive_mutex& Lock() { return FLock; }

 protected:
  void SetLastResult(std::int32_t r) { FLastResult = r; }
  // Runs a call on the server object; a server that is gone closes the link (through the
  // link component) and the call counts as dropped (false).
  template <typename F>
  bool CallServer(F&& call);
  void ServerGone();
  IMessageSink& Messages;

 private:
  bool CreateServerObject();
  void FreeServerObject();

  IServerConnector& Connector;
  std::int32_t FLastResult = 0;
  std::unique_ptr<IMasterServer> FServer;
  TAnyTransportCustom* FTransport = nullptr;
  TQueryType FQueryType = qtNormal;
  std::string FRemoteMachineName;
  std::uint8_t FConnectKind = 0;
  std::uint8_t FMasterType;
  std::int32_t FTransportID = -1;
  bool FUpdating = false;
  std::recursive_mutex FLock;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

template <typename F>
bool TAnyMasterCustom::CallServer(F&& call) {
  return CallOrGone(FServer.get(), std::forward<F>(call), [this] { ServerGone(); });
}

}  // namespace tarvo::viewer

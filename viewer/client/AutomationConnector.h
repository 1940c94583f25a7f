#pragma once
// The server reached over the automation layer: one client connection per bus (this machine's,
// or the system bus of a named host), the type library's proxies on it, and the bus's report of
// a departed server turned into each of its objects' "gone" call.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/automation/Client.h"
#include "viewer/client/ServerLink.h"

namespace tarvo::viewer {

class AutomationConnector : public IServerConnector {
 public:
  // dispatcher: how events reach the main thread (see QtEventDispatcher); local: the bus of
  // ConnectKind 0.
  explicit AutomationConnector(automation::AutomationClient::Dispatcher dispatcher,
                               automation::BusSpec local = automation::BusSpec::FromEnvironment());
  ~AutomationConnector() override;

  std::unique_ptr<ITransportServer> CreateTransport(std::uint8_t connectKind,
                                                    const std::string& host, StateHandler onState,
                                                    GoneHandler onGone) override;
  std::unique_ptr<IMasterServer> CreateMaster(std::uint8_t connectKind, const std::string& host,
                                              ExchangeHandler onExchange,
                                              GoneHandler onGone) override;

  struct Watch {
    std::string server;
    GoneHandler onGone;
  };

 private:
  std::shared_ptr<automation::AutomationClient> Client(std::uint8_t connectKind,
                                                       const std::string& host);
  std::shared_ptr<Watch> WatchServer(const std::string& server, GoneHandler onGone);
  void ServerGone(const std::string& server);

  automation::AutomationClient::Dispatcher dispatcher_;
  automation::BusSpec local_;
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<automation::AutomationClient>> clients_;
  std::vector<std::weak_ptr<Watch>> watches_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvo::viewer

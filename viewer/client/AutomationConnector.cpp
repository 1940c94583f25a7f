/*
 * Creates the server objects behind the viewer's link and master components, and tells their
 * owners when the server that holds them leaves the bus. Client keeps one AutomationClient for
 * each bus description and replaces one whose connection was lost. Each new client sends its
 * server-gone notices to ServerGone. CreateTransport and CreateMaster build a proxy, register a
 * Watch on its server name and wrap both. Every call of the wrapper goes through Guarded, so a
 * vanished server comes out as ServerGoneError. The wrapper holds the Watch, so the watch lives
 * exactly as long as the object, while watches_ keeps only weak references.
 */
#include "viewer/client/AutomationConnector.h"

#include "server/typelib/AnyProxies.h"

namespace tarvo::viewer {

using automation::AutomationClient;
using automation::RemoteError;

namespace {

// Every call: a server that is gone becomes ServerGoneError, any other refusal stays as it is.
template <typename F>
void Guarded(F&& call) {
  // Only a RemoteError that IsServerGone marks is translated. Any other RemoteError is rethrown as
  // it is, and other exceptions pass through untouched.
  try {
    call();
  } catch (const RemoteError& e) {
    if (automation::IsServerGone(e)) throw ServerGoneError(e.what());
    throw;
  }
}

// Holding watch_ keeps this transport's gone-handler registered while the object lives. Once the
// object is destroyed, its weak entry in watches_ expires.
class ProxyTransport : public ITransportServer {
 public:
  ProxyTransport(std::unique_ptr<typelib::AnyTransportProxy> p,
                 std::shared_ptr<AutomationConnector::Watch> w)
      : proxy_(std::move(p)), watch_(std::move(w)) {}
  void SetProps(const Variant& props) override {
    Guarded([&] { proxy_->SetProps(props); });
  }
  void SetConnected(bool v) override {
    Guarded([&] { proxy_->SetConnected(v); });
  }
  void AddTask(const Variant& c) override {
    Guarded([&] { proxy_->AddTask(c); });
  }
  // Abandon goes straight to the proxy's object, not through Guarded, so it never raises
  // ServerGoneError.
  void Abandon() override { proxy_->Object().Abandon(); }

 private:
  std::unique_ptr<typelib::AnyTransportProxy> proxy_;
  std::shared_ptr<AutomationConnector::Watch> watch_;
};

// Works the same way as ProxyTransport, but for a master proxy.
class ProxyMaster : public IMasterServer {
 public:
  ProxyMaster(std::unique_ptr<typelib::AnyMasterProxy> p,
              std::shared_ptr<AutomationConnector::Watch> w)
      : proxy_(std::move(p)), watch_(std::move(w)) {}
  void SetProps(const Variant& props) override {
    Guarded([&] { proxy_->SetProps(props); });
  }
  void SetTransportID(std::int32_t id) override {
    Guarded([&] { proxy_->SetTransportID(id); });
  }
  void AddTask(const Variant& r) override {
    Guarded([&] { proxy_->AddTask(r); });
  }
  void FreeTask(std::int32_t qid) override {
    Guarded([&] { proxy_->FreeTask(qid); });
  }
  void Abandon() override { proxy_->Object().Abandon(); }

 private:
  std::unique_ptr<typelib::AnyMasterProxy> proxy_;
  std::shared_ptr<AutomationConnector::Watch> watch_;
};

}  // namespace

AutomationConnector::AutomationConnector(AutomationClient::Dispatcher dispatcher,
                                         automation::BusSpec local)
    : dispatcher_(std::move(dispatcher)), local_(std::move(local)) {}

AutomationConnector::~AutomationConnector() {
  *alive_ = false;
}

std::shared_ptr<AutomationClient> AutomationConnector::Client(std::uint8_t connectKind,
                                                              const std::string& host) {
  // Connect kind 3 means the system bus of the named host; any other kind uses the local bus,
  // whatever host is passed. Two opens for the same host give the same key and share one client.
  const automation::BusSpec bus = connectKind == 3 ? automation::BusSpec::Remote(host) : local_;
  const std::string key = bus.Describe();
  std::lock_guard l(lock_);
  // A client whose bus connection was lost has reported its servers gone; the next open starts
  // afresh.
  if (auto it = clients_.find(key); it != clients_.end() && !it->second->Lost()) return it->second;
  auto client = AutomationClient::Connect(bus);
  // Events of this client run through the dispatcher given to the connector.
  client->SetEventDispatcher(dispatcher_);
  std::weak_ptr<bool> alive = alive_;
  client->SetServerGoneHandler([this, alive](const std::string& name) {
    if (alive.lock()) ServerGone(name);
  });
  // This replaces a lost client stored under the same key.
  clients_[key] = client;
  return client;
}

std::shared_ptr<AutomationConnector::Watch> AutomationConnector::WatchServer(
    const std::string& server, GoneHandler onGone) {
  auto w = std::make_shared<Watch>(Watch{server, std::move(onGone)});
  std::lock_guard l(lock_);
  // Expired watches, whose objects were destroyed, are pruned here, so the list does not grow with
  // every open.
  std::erase_if(watches_, [](const std::weak_ptr<Watch>& x) { return x.expired(); });
  watches_.push_back(w);
  return w;
}

// The matching watches are collected under the lock, and the handlers run after it is released. A
// handler that creates a new object, which takes the lock in WatchServer, therefore does not take
// it while it is still held.
void AutomationConnector::ServerGone(const std::string& server) {
  std::vector<std::shared_ptr<Watch>> hit;
  {
    std::lock_guard l(lock_);
    for (const auto& weak : watches_)
      if (auto w = weak.lock(); w && w->server == server) hit.push_back(w);
  }
  // A handler may free other objects of the same server; each is asked only while it lives.
  std::vector<std::weak_ptr<Watch>> pending(hit.begin(), hit.end());
  // Dropping the strong references here lets a handler that frees another object of this server
  // really expire that object's watch. The weak lock below then skips it.
  hit.clear();
  for (const auto& weak : pending)
    if (auto w = weak.lock(); w && w->onGone) {
      GoneHandler h = w->onGone;
      // The handler is copied and the watch released before the call, because the handler may
      // destroy the object that owns this Watch.
      w.reset();
      h();
    }
}

std::unique_ptr<ITransportServer> AutomationConnector::CreateTransport(std::uint8_t connectKind,
                                                                       const std::string& host,
                                                                       StateHandler onState,
                                                                       GoneHandler onGone) {
  auto client = Client(connectKind, host);
  auto proxy = std::make_unique<typelib::AnyTransportProxy>(*client, std::move(onState));
  // The watch is keyed by the server name the new proxy's object reports. If building the proxy
  // throws, no watch is registered.
  auto watch = WatchServer(proxy->Object().ServerName(), std::move(onGone));
  return std::make_unique<ProxyTransport>(std::move(proxy), std::move(watch));
}

std::unique_ptr<IMasterServer> AutomationConnector::CreateMaster(std::uint8_t connectKind,
                                                                 const std::string& host,
                                                                 ExchangeHandler onExchange,
                                                                 GoneHandler onGone) {
  auto client = Client(connectKind, host);
  auto proxy = std::make_unique<typelib::AnyMasterProxy>(*client, std::move(onExchange));
  auto watch = WatchServer(proxy->Object().ServerName(), std::move(onGone));
  return std::make_unique<ProxyMaster>(std::move(proxy), std::move(watch));
}

}  // namespace tarvo::viewer

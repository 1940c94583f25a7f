#include "platform/automation/Client.h"

#include <sdbus-c++/Error.h>
#include <sdbus-c++/IObject.h>
#include <sdbus-c++/IProxy.h>
#include <sdbus-c++/Message.h>
#include <sdbus-c++/Types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/automation/internal/BusConnection.h"
#include "platform/automation/internal/Wire.h"

namespace tarvo::automation {

struct ClientLink {
  std::unique_ptr<sdbus::IConnection> conn;
  std::string service;
  std::unique_ptr<sdbus::IProxy> factory;  // declared after conn: it goes first
  std::thread loop;
};

struct ObjectProxy {
  std::unique_ptr<sdbus::IProxy> proxy;
};

namespace {

[[noreturn]] void Rethrow(const sdbus::Error& e) {
  throw RemoteError(e.getName(), e.getMessage());
}

// Returns once the loop thread is taking the connection's messages. Until then the library carries
// out a call on the caller's own thread and holds the loop off for the call's whole length, so a
// slow call made too early would hold up every other call of this client, and their replies,
// until it ended. Only the loop hands out signals: the client sends one to itself and waits for it.
void AwaitLoop(sdbus::IConnection& conn) {
  struct Started {
    std::mutex lock;
    std::condition_variable cv;
    bool seen = false;
  };
  auto started = std::make_shared<Started>();
  const std::string self = conn.getUniqueName();
  constexpr char kPath[] = "/org/tarvo/Client";
  constexpr char kInterface[] = "org.tarvo.Client";
  // Held only while waiting: the bus forgets the rule when it goes.
  const sdbus::Slot match = conn.addMatch(
      std::string("type='signal',sender='") + self + "',path='" + kPath + "',interface='" +
          kInterface + "',member='LoopStarted'",
      [started](sdbus::Message&) {
        std::lock_guard l(started->lock);
        started->seen = true;
        started->cv.notify_all();
      });
  auto object = sdbus::createObject(conn, kPath);
  auto signal = object->createSignal(kInterface, "LoopStarted");
  signal.setDestination(self);
  object->emitSignal(signal);
  std::unique_lock l(started->lock);
  if (!started->cv.wait_for(l, std::chrono::seconds(25), [&] { return started->seen; }))
    throw RemoteError("org.freedesktop.DBus.Error.NoReply", "the bus does not answer");
}

}  // namespace

// A time-out (NoReply) is not among them: a slow server still holds the objects and the port, and
// dropping them unreleased would keep the link busy; a server that really died is reported by
// the bus anyway.
bool IsServerGone(const RemoteError& e) {
  static const char* const gone[] = {
      "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
      "org.freedesktop.DBus.Error.Disconnected", "org.freedesktop.DBus.Error.NoServer",
      kUnknownObjectName,
      // what a call meets on a connection the bus has cut
      "System.Error.ENOTCONN", "System.Error.ECONNRESET", "System.Error.EPIPE"};
  for (const char* name : gone)
    if (e.name() == name) return true;
  return false;
}

std::shared_ptr<AutomationClient> AutomationClient::Connect(const BusSpec& bus,
                                                            std::string service) {
  auto link = std::make_shared<ClientLink>();
  try {
    link->conn = OpenBus(bus);
  } catch (const BusError& e) {
    throw RemoteError(e.name(), e.what());
  }
  link->service = std::move(service);
  link->factory = sdbus::createProxy(*link->conn, link->service, kFactoryPath);
  std::shared_ptr<AutomationClient> c(new AutomationClient(std::move(link)));
  std::weak_ptr<AutomationClient> weak = c;
  try {
    c->link_->conn->addMatch(
        std::string("type='signal',sender='") + kBusName +
            "',interface='org.freedesktop.DBus',member='NameOwnerChanged'",
        [weak](sdbus::Message& m) {
          // Only the bus speaks for names; anyone may send a look-alike signal.
          if (m.getSender() != kBusName) return;
          std::string name, oldOwner, newOwner;
          try {
            m >> name >> oldOwner >> newOwner;
          } catch (const sdbus::Error&) {
            return;
          }
          if (name.empty() || name[0] != ':' || !newOwner.empty()) return;
          if (auto client = weak.lock()) {
            {
              std::lock_guard l(client->dispatcherLock_);
              client->servers_.erase(name);
            }
            client->ReportGone(name);
          }
        },
        sdbus::floating_slot);
  } catch (const sdbus::Error& e) {
    Rethrow(e);
  }
  // Our own loop thread rather than the library's: the library's lets the error of a dropped bus
  // connection escape the thread, which would end the whole program.
  c->link_->loop = std::thread([link = c->link_, weak] {
    try {
      link->conn->enterEventLoop();
    } catch (const sdbus::Error&) {
      if (auto client = weak.lock()) client->ConnectionLost();
    }
  });
  try {
    AwaitLoop(*c->link_->conn);
  } catch (const sdbus::Error& e) {
    Rethrow(e);
  }
  return c;
}

AutomationClient::AutomationClient(std::shared_ptr<ClientLink> link) : link_(std::move(link)) {}

AutomationClient::~AutomationClient() {
  try {
    link_->conn->leaveEventLoop();
  } catch (const sdbus::Error&) {
  }
  if (link_->loop.joinable()) {
    if (link_->loop.get_id() == std::this_thread::get_id())
      link_->loop.detach();  // the last holder let go inside an event: the loop ends by itself
    else
      link_->loop.join();
  }
}

void AutomationClient::ConnectionLost() {
  lost_ = true;
  std::set<std::string> servers;
  {
    std::lock_guard l(dispatcherLock_);
    servers.swap(servers_);
  }
  for (const std::string& name : servers) ReportGone(name);
}

void AutomationClient::SetEventDispatcher(Dispatcher dispatcher) {
  std::lock_guard l(dispatcherLock_);
  dispatcher_ = std::move(dispatcher);
}

void AutomationClient::Deliver(std::function<void()> work) {
  Dispatcher d;
  {
    std::lock_guard l(dispatcherLock_);
    d = dispatcher_;
  }
  if (d)
    d(std::move(work));
  else
    work();
}

void AutomationClient::SetServerGoneHandler(ServerGoneHandler handler) {
  std::lock_guard l(dispatcherLock_);
  goneHandler_ = std::move(handler);
}

void AutomationClient::ReportGone(const std::string& name) {
  ServerGoneHandler h;
  {
    std::lock_guard l(dispatcherLock_);
    h = goneHandler_;
  }
  if (h) Deliver([h, name] { h(name); });
}

std::string AutomationClient::UniqueName() const {
  return link_->conn->getUniqueName();
}

std::string AutomationClient::ServiceOwner() {
  try {
    auto bus = sdbus::createProxy(*link_->conn, kBusName, "/org/freedesktop/DBus");
    auto call = bus->createMethodCall(kBusName, "GetNameOwner");
    call << link_->service;
    auto reply = bus->callMethod(call);
    std::string owner;
    reply >> owner;
    return owner;
  } catch (const sdbus::Error& e) {
    if (e.getName() == "org.freedesktop.DBus.Error.NameHasNoOwner") return {};
    Rethrow(e);
  }
}

Args AutomationClient::CallServer(const std::string& server, const std::string& interface,
                                  const std::string& method, const std::string& inSig,
                                  const Args& in, const std::string& outSig,
                                  std::uint64_t timeoutMs) {
  Args out;
  try {
    auto proxy = sdbus::createProxy(*link_->conn, server, kFactoryPath);
    auto call = proxy->createMethodCall(interface, method);
    for (std::size_t i = 0; i < inSig.size(); ++i)
      WriteTyped(call, inSig[i], i < in.size() ? in[i] : Variant());
    auto reply = proxy->callMethod(call, timeoutMs * 1000);
    for (char c : outSig) out.push_back(ReadWireValue(reply, std::string(1, c)));
  } catch (const sdbus::Error& e) {
    Rethrow(e);
  } catch (const WireError& e) {
    throw RemoteError(kErrorName, std::string("unreadable reply: ") + e.what());
  }
  return out;
}

std::shared_ptr<RemoteObject> AutomationClient::CreateObject(const std::string& className) {
  std::string server;
  sdbus::ObjectPath path;
  try {
    auto call = link_->factory->createMethodCall(kFactoryInterface, "CreateObject");
    call << className;
    auto reply = link_->factory->callMethod(call);
    reply >> path;
    // Calls and events go to this very server process: if it is replaced, the object is gone.
    server = reply.getSender();
  } catch (const sdbus::Error& e) {
    Rethrow(e);
  }
  {
    std::lock_guard l(dispatcherLock_);
    servers_.insert(server);
  }
  return std::shared_ptr<RemoteObject>(new RemoteObject(shared_from_this(), server, path));
}

RemoteObject::RemoteObject(std::shared_ptr<AutomationClient> client, std::string server,
                           std::string path)
    : client_(std::move(client)),
      server_(std::move(server)),
      path_(std::move(path)),
      proxy_(std::make_unique<ObjectProxy>()) {
  proxy_->proxy = sdbus::createProxy(*client_->link_->conn, server_, path_);
}

RemoteObject::~RemoteObject() {
  try {
    Release();
  } catch (...) {
  }
  proxy_.reset();
}

Args RemoteObject::Call(const std::string& interface, const std::string& method,
                        const std::string& inSig, const Args& in, const std::string& outSig,
                        std::uint64_t timeoutMs) {
  if (released_) throw RemoteError(kUnknownObjectName, "the object has been released");
  Args out;
  try {
    auto call = proxy_->proxy->createMethodCall(interface, method);
    for (std::size_t i = 0; i < inSig.size(); ++i)
      WriteTyped(call, inSig[i], i < in.size() ? in[i] : Variant());
    auto reply = proxy_->proxy->callMethod(call, timeoutMs * 1000);
    for (char c : outSig) out.push_back(ReadWireValue(reply, std::string(1, c)));
  } catch (const sdbus::Error& e) {
    Rethrow(e);
  } catch (const WireError& e) {
    throw RemoteError(kErrorName, std::string("unreadable reply: ") + e.what());
  }
  return out;
}

void RemoteObject::OnEvent(const std::string& interface, const std::string& member,
                           const std::string& sig, std::function<void(const Args&)> handler) {
  std::weak_ptr<AutomationClient> weak = client_;
  const std::string server = server_;
  std::shared_ptr<std::atomic<bool>> live = live_;
  proxy_->proxy->registerSignalHandler(
      interface, member, [weak, server, sig, handler, live](sdbus::Signal& signal) {
        auto client = weak.lock();
        if (!client) return;
        // Anyone may address a signal to this connection; only the object's server speaks for it.
        if (signal.getSender() != server) return;
        auto args = std::make_shared<Args>();
        try {
          for (char c : sig) args->push_back(ReadWireValue(signal, std::string(1, c)));
        } catch (const std::exception&) {
          return;  // not an event of ours
        }
        client->Deliver([handler, args, live] {
          if (*live) handler(*args);
        });
      });
}

void RemoteObject::Advise() {
  if (!registered_) {
    proxy_->proxy->finishRegistration();
    registered_ = true;
  }
  Call(kObjectInterface, "Advise", "", {}, "");
}

void RemoteObject::Unadvise() {
  Call(kObjectInterface, "Unadvise", "", {}, "");
}

void RemoteObject::Abandon() {
  released_ = true;
  *live_ = false;
}

void RemoteObject::Release() {
  if (released_) return;
  released_ = true;
  *live_ = false;
  try {
    auto call = proxy_->proxy->createMethodCall(kObjectInterface, "Release");
    proxy_->proxy->callMethod(call);
  } catch (const sdbus::Error& e) {
    if (e.getName() != kUnknownObjectName) Rethrow(e);
  }
}

}  // namespace tarvo::automation

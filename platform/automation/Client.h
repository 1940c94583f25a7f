#pragma once
// The client half of the automation boundary: create the server's objects on a bus, call them,
// attach a sink and receive their events on a thread or event loop of the caller's choice.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/Bus.h"
#include "platform/variant/Variant.h"

namespace tarvo::automation {

using Args = std::vector<Variant>;

// A call the server refused or that failed on the way: the D-Bus error name and the server's text.
class RemoteError : public BusError {
 public:
  using BusError::BusError;
};

// True when the error says the server the call went to is no longer there (it left the bus or the
// connection to the bus is gone), as opposed to a server that refused the call.
bool IsServerGone(const RemoteError& e);

class RemoteObject;
struct ClientLink;
struct ObjectProxy;

class AutomationClient : public std::enable_shared_from_this<AutomationClient> {
 public:
  // Runs the connection's event loop on its own thread. RemoteError when the bus is unreachable.
  static std::shared_ptr<AutomationClient> Connect(const BusSpec& bus = BusSpec::FromEnvironment(),
                                                   std::string service = kServiceName);
  ~AutomationClient();
  AutomationClient(const AutomationClient&) = delete;
  AutomationClient& operator=(const AutomationClient&) = delete;

  // Where events are delivered: by default on the connection's own thread. A caller with an
  // event loop gives a function that queues the work onto it.
  using Dispatcher = std::function<void(std::function<void()>)>;
  void SetEventDispatcher(Dispatcher dispatcher);

  // Told, through the dispatcher, of every connection that left the bus (its unique name), as
  // the bus itself reports it: a server that crashed, was killed or ended. When this client's
  // own connection to the bus is lost, every server it made objects on is reported so. Objects
  // of that server are gone; their proxies still have to be released by their holders.
  using ServerGoneHandler = std::function<void(const std::string& uniqueName)>;
  void SetServerGoneHandler(ServerGoneHandler handler);

  // Creates an object of the class (the bus starts the server when it is registered for
  // activation). RemoteError when the server refuses or cannot be reached.
  std::shared_ptr<RemoteObject> CreateObject(const std::string& className);

  // The unique name of the connection that holds the service now, or empty when none does (the
  // bus would start it only on a call to the service name). RemoteError when the bus fails.
  std::string ServiceOwner();
  // Calls a method of a server itself (on its factory object, see
  // AutomationServer::RegisterServerMethod), addressed to the server's unique name, so that
  // the bus never starts a server for it: a server that has gone gives an error for which
  // IsServerGone holds. Signatures as in RemoteObject::Call.
  Args CallServer(const std::string& server, const std::string& interface,
                  const std::string& method, const std::string& inSig, const Args& in,
                  const std::string& outSig, std::uint64_t timeoutMs = 0);

  std::string UniqueName() const;
  // True once the connection to the bus is gone (the bus ended or cut it): every server this
  // client used has been reported gone, and a new client is needed.
  bool Lost() const { return lost_; }

 private:
  friend class RemoteObject;
  explicit AutomationClient(std::shared_ptr<ClientLink> link);
  void Deliver(std::function<void()> work);

  // The connection and the factory's proxy; shared with the loop thread, so that a client let go
  // inside one of its own events keeps its connection until the loop has returned.
  std::shared_ptr<ClientLink> link_;
  void ReportGone(const std::string& name);
  void ConnectionLost();

  std::atomic<bool> lost_{false};
  std::mutex dispatcherLock_;
  Dispatcher dispatcher_;
  ServerGoneHandler goneHandler_;
  std::set<std::string> servers_;  // the servers this client made objects on
};

class RemoteObject {
 public:
  ~RemoteObject();  // Release, ignoring errors
  RemoteObject(const RemoteObject&) = delete;
  RemoteObject& operator=(const RemoteObject&) = delete;

  // Calls a method; inSig/outSig give one D-Bus type per argument (i u b d y s o v). timeoutMs 0:
  // the bus default (25 s).
  Args Call(const std::string& interface, const std::string& method, const std::string& inSig,
            const Args& in, const std::string& outSig, std::uint64_t timeoutMs = 0);

  // Registers an event handler; call before Advise. The handler gets the decoded arguments.
  void OnEvent(const std::string& interface, const std::string& member, const std::string& sig,
               std::function<void(const Args&)> handler);
  void Advise();
  void Unadvise();
  // Releases the server's object; later calls fail and no event of it is delivered any more,
  // also none already queued. Idempotent.
  void Release();
  // Lets the object go without a word to its server, for a server known to be gone: later
  // calls fail locally and no event of it is delivered any more.
  void Abandon();

  const std::string& Path() const { return path_; }
  const std::string& ServerName() const { return server_; }

 private:
  friend class AutomationClient;
  RemoteObject(std::shared_ptr<AutomationClient> client, std::string server, std::string path);

  std::shared_ptr<AutomationClient> client_;
  std::string server_, path_;
  std::unique_ptr<ObjectProxy> proxy_;
  // Cleared by Release: an event already queued for the dispatcher is then dropped, so nothing
  // reaches a holder after it let the object go.
  std::shared_ptr<std::atomic<bool>> live_ = std::make_shared<std::atomic<bool>>(true);
  bool registered_ = false;
  bool released_ = false;
};

}  // namespace tarvo::automation

#pragma once
// The server half of the automation boundary over D-Bus.
//
// A class factory object creates objects by class name; each object belongs to the connection
// that created it (calls from any other connection are refused) and is released when its owner
// releases it, when the owner leaves the bus, or when the server cuts it off. An object has at
// most one event sink (Advise); its events are signals addressed to the sink only. Incoming calls
// are decoded on the bus thread and carried out on a small pool of threads, one call of an
// object at a time and in the order they arrived, so a slow call never blocks another object.

#include <functional>
#include <memory>
#include <string>

#include "platform/automation/AutomationObject.h"
#include "platform/automation/Bus.h"

namespace tarvo::automation {

class ServerCore;

class AutomationServer {
 public:
  using Factory = std::function<std::shared_ptr<AutomationObject>(const CallContext&)>;

  struct Options {
    unsigned minThreads = 4;
    unsigned maxThreads = 64;  // a pool thread waits in every in-place call, so let it grow
  };

  // Connects to the bus; BusError when it cannot be reached. Start names the connection and
  // runs its event loop.
  explicit AutomationServer(const BusSpec& bus);
  AutomationServer(const BusSpec& bus, Options options);
  ~AutomationServer();  // Stop
  AutomationServer(const AutomationServer&) = delete;
  AutomationServer& operator=(const AutomationServer&) = delete;

  void RegisterClass(const std::string& className, Factory factory);
  // A method of the server itself rather than of an object: it sits on the factory object
  // (kFactoryPath) beside CreateObject, and any connection the bus lets through may call it.
  // Carried out on the pool like every call. Register before Start.
  void RegisterServerMethod(MethodDef method);
  // Called on a pool thread each time the number of live objects changes.
  void OnObjectCount(std::function<void(std::size_t count)> listener);

  // Puts the factory object on the bus, takes the service name and runs the event loop on its
  // own thread. BusError when the name is taken (another server runs) or the bus refuses.
  void Start(const std::string& serviceName = kServiceName);
  // Leaves the bus, releases every object (OnRelease), stops the pool.
  void Stop();

  std::size_t ObjectCount() const;
  std::string UniqueName() const;

 private:
  std::shared_ptr<ServerCore> core_;
};

}  // namespace tarvo::automation

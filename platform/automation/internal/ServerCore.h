#pragma once
// What a running server is made of (its connection, pool, objects and factory) and the release
// of an object, whichever way it comes: the client, its departure from the bus, a cut-off.

#include <sdbus-c++/IConnection.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/automation/Server.h"
#include "platform/automation/internal/CallPool.h"
#include "platform/automation/internal/ClassFactory.h"
#include "platform/automation/internal/Dispatcher.h"
#include "platform/automation/internal/ObjectRegistry.h"

namespace tarvo::automation {

class ServerCore : public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(std::unique_ptr<sdbus::IConnection> connection, AutomationServer::Options options);

  // Takes the service name and runs the event loop; BusError when the bus refuses the name.
  void Start(const std::string& serviceName);
  void Stop();

  // Queues the release behind the object's earlier calls.
  void RequestRelease(const std::string& path);
  void NotifyCount();

  std::unique_ptr<sdbus::IConnection> conn;
  std::shared_ptr<CallPool> pool;
  std::shared_ptr<ObjectRegistry> registry;
  Dispatcher dispatcher;
  ClassFactory factory;
  std::function<void(std::size_t)> countListener;
  std::atomic<bool> stopping{false};

 private:
  // Takes the object off the bus and releases it; calls queued after it find it gone.
  void Release(const std::string& path);
  void WatchOwners();
};

}  // namespace tarvo::automation

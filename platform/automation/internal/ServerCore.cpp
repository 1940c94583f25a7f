/*
 * Builds the server's parts and runs them. Start publishes the factory, watches NameOwnerChanged
 * and takes the service name before the event loop starts. Every release passes through
 * RequestRelease, which queues Release behind the object's pending calls. Release takes the object
 * off the bus, clears its sink, calls its release hook and forgets its entry. Stop ends the loop,
 * queues releases for the live objects, drains the pool and releases directly whatever was left.
 */
#include "platform/automation/internal/ServerCore.h"

#include <sdbus-c++/Error.h>
#include <sdbus-c++/Message.h>

#include "platform/automation/internal/ObjectBinding.h"

namespace tarvo::automation {

// Members are built in declaration order, which this list follows: the registry needs the pool,
// and the dispatcher needs the registry.
ServerCore::ServerCore(std::unique_ptr<sdbus::IConnection> connection,
                       AutomationServer::Options options)
    : conn(std::move(connection)),
      pool(std::make_shared<CallPool>(options.minThreads, options.maxThreads)),
      registry(std::make_shared<ObjectRegistry>(pool)),
      dispatcher(registry),
      factory(*this) {}

void ServerCore::Start(const std::string& serviceName) {
  pool->Start();
  try {
    factory.Publish();
    WatchOwners();
    conn->requestName(serviceName);
  } catch (const sdbus::Error& e) {
    throw BusError(e.getName(), e.getMessage());
  }
  // The loop starts last, so no call is handled before the factory and the owner watch are in
  // place.
  conn->enterEventLoopAsync();
}

void ServerCore::WatchOwners() {
  std::weak_ptr<ServerCore> weak = weak_from_this();
  conn->addMatch(
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged'",
      [weak](sdbus::Message& msg) {
        auto core = weak.lock();
        if (!core) return;
        // A signal addressed to this connection arrives whatever the match rule says, so any
        // client could otherwise announce another's departure.
        if (msg.getSender() != kBusName) return;
        std::string name, oldOwner, newOwner;
        try {
          msg >> name >> oldOwner >> newOwner;
        } catch (const sdbus::Error&) {
          return;
        }
        // Only unique names (starting with ':') that lose their owner count: ":1.42" going to an
        // empty new owner releases its objects, while a change to a well-known name does not.
        if (!newOwner.empty() || name.empty() || name[0] != ':') return;
        for (const std::string& path : core->registry->OwnerGone(name)) core->RequestRelease(path);
      },
      sdbus::floating_slot);
}

void ServerCore::Stop() {
  // Only the first call to Stop goes on; later ones return at once.
  if (stopping.exchange(true)) return;
  try {
    conn->leaveEventLoop();
  } catch (const sdbus::Error&) {
  }
  const std::vector<std::string> paths = registry->LivePaths();
  for (const std::string& p : paths) RequestRelease(p);
  // Draining the pool runs the releases just queued, together with the calls queued before them.
  pool->Stop();
  for (const std::string& p : paths) Release(p);  // what the pool did not reach
  factory.Withdraw();
}

void ServerCore::RequestRelease(const std::string& path) {
  std::weak_ptr<ServerCore> weak = weak_from_this();
  registry->Enqueue(path, [weak, path] {
    if (auto core = weak.lock()) core->Release(path);
  });
}

void ServerCore::Release(const std::string& path) {
  std::shared_ptr<AutomationObject> obj = registry->MarkReleased(path);
  // Null when the object was released already, so a second release of the same path does nothing.
  if (!obj) return;
  std::unique_ptr<sdbus::IObject> busObject;
  {
    ObjectBinding& b = ObjectAccess::Of(*obj);
    std::lock_guard l(b.lock);
    busObject = std::move(b.busObject);
    b.sink.clear();
  }
  // Destroyed after the binding's lock is let go, which takes the object off the bus before its
  // release hook runs.
  busObject.reset();
  try {
    ObjectAccess::Release(*obj);
  } catch (...) {
  }
  registry->Forget(path);
  NotifyCount();
}

void ServerCore::NotifyCount() {
  if (countListener) countListener(registry->LiveCount());
}

}  // namespace tarvo::automation

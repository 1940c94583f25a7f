/*
 * Forwards each call of the public server to one shared ServerCore, which holds the bus
 * connection, the class factory, the object registry and the object-count listener.
 */
#include "platform/automation/Server.h"

#include "platform/automation/internal/BusConnection.h"
#include "platform/automation/internal/ServerCore.h"

namespace tarvo::automation {

AutomationServer::AutomationServer(const BusSpec& bus) : AutomationServer(bus, Options{}) {}

// OpenBus runs before ServerCore exists, so an unreachable bus throws from this constructor and no
// server is built.
AutomationServer::AutomationServer(const BusSpec& bus, Options options)
    : core_(std::make_shared<ServerCore>(OpenBus(bus), options)) {}

AutomationServer::~AutomationServer() {
  // Runs even when Start never did, so Stop must cope with a server never started.
  Stop();
}

void AutomationServer::RegisterClass(const std::string& className, Factory factory) {
  core_->factory.RegisterClass(className, std::move(factory));
}

void AutomationServer::RegisterServerMethod(MethodDef method) {
  core_->factory.RegisterServerMethod(std::move(method));
}

void AutomationServer::OnObjectCount(std::function<void(std::size_t)> listener) {
  core_->countListener = std::move(listener);
}

void AutomationServer::Start(const std::string& serviceName) {
  core_->Start(serviceName);
}

void AutomationServer::Stop() {
  core_->Stop();
}

std::size_t AutomationServer::ObjectCount() const {
  return core_->registry->LiveCount();
}

std::string AutomationServer::UniqueName() const {
  return core_->conn->getUniqueName();
}

}  // namespace tarvo::automation

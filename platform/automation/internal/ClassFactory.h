#pragma once
// The factory object: makes objects by class name and puts them on the bus, each owned by the
// connection that asked for it, with Advise, Unadvise and Release beside the class's methods.

#include <sdbus-c++/IObject.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/Server.h"

namespace tarvo::automation {

class ServerCore;

class ClassFactory {
 public:
  explicit ClassFactory(ServerCore& core) : core_(core) {}  // the core outlives it

  void RegisterClass(const std::string& className, AutomationServer::Factory factory);
  void RegisterServerMethod(MethodDef def) { serverMethods_.push_back(std::move(def)); }
  // Puts the factory object on the bus; Withdraw takes it off again.
  void Publish();
  void Withdraw() { factoryObject_.reset(); }

 private:
  void PublishServerMethod(const MethodDef& def);
  std::string CreateObject(const std::string& className, const CallContext& ctx);
  std::vector<MethodDef> ObjectMethods(const std::shared_ptr<AutomationObject>& obj);

  ServerCore& core_;
  std::map<std::string, AutomationServer::Factory> classes_;
  std::vector<MethodDef> serverMethods_;
  std::unique_ptr<sdbus::IObject> factoryObject_;
  std::atomic<std::uint64_t> nextId_{1};
};

}  // namespace tarvo::automation

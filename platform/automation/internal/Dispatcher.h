#pragma once
// The bus side of one object's methods: checks the caller, decodes the arguments on the bus
// thread and queues the call on the object's queue, whose job answers it.

#include <sdbus-c++/IObject.h>
#include <sdbus-c++/Message.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/automation/AutomationObject.h"
#include "platform/automation/internal/ObjectRegistry.h"

namespace tarvo::automation {

// Answers call with a D-Bus error, unless the caller wants no answer or has gone.
void ReplyError(const sdbus::MethodCall& call, const std::string& name, const std::string& text);

// The given argument names, completed with stem0, stem1... to one per character of sig.
std::vector<std::string> ArgNames(const std::vector<std::string>& given, const std::string& sig,
                                  const char* stem);

// Carries out a method whose arguments are read and answers the call: the handler's results, or
// the error it raised.
void RunAndReply(const sdbus::MethodCall& call, const MethodDef& def, CallContext& ctx, Args& args);

class Dispatcher {
 public:
  explicit Dispatcher(std::weak_ptr<ObjectRegistry> registry) : registry_(std::move(registry)) {}

  // Puts def on the object at path; only owner may call it.
  void Register(sdbus::IObject& bus, const std::string& path, const std::string& owner,
                const MethodDef& def) const;

 private:
  // Runs on the bus thread, so it never waits.
  static void Dispatch(const std::weak_ptr<ObjectRegistry>& registry, const std::string& path,
                       const std::string& owner, const std::shared_ptr<const MethodDef>& def,
                       sdbus::MethodCall call);

  std::weak_ptr<ObjectRegistry> registry_;
};

}  // namespace tarvo::automation

/*
 * Answers calls on server objects. The handler that Register puts on the bus checks the sender
 * against the owner, decodes the arguments and queues the call in the registry under the object's
 * path. The queued job looks the object up again, since it may have been released meanwhile.
 * RunAndReply then runs the handler and writes its results by outSig.
 */
#include "platform/automation/internal/Dispatcher.h"

#include <sdbus-c++/Error.h>

#include "platform/automation/internal/Wire.h"

namespace tarvo::automation {

void ReplyError(const sdbus::MethodCall& call, const std::string& name, const std::string& text) {
  // A call sent with no reply expected gets nothing, not even an error.
  if (call.doesntExpectReply()) return;
  try {
    call.createErrorReply(sdbus::Error(name, text)).send();
  } catch (const sdbus::Error&) {
    // The caller has gone.
  }
}

std::vector<std::string> ArgNames(const std::vector<std::string>& given, const std::string& sig,
                                  const char* stem) {
  std::vector<std::string> n = given;
  // Fills in names from the first missing index, then cuts to the signature's length: given
  // {"name"}, sig "si" and stem "in" give {"name", "in1"}, and given {"a", "b"} with sig "s" give
  // {"a"}.
  for (std::size_t i = n.size(); i < sig.size(); ++i) n.push_back(stem + std::to_string(i));
  n.resize(sig.size());
  return n;
}

void RunAndReply(const sdbus::MethodCall& call, const MethodDef& def, CallContext& ctx,
                 Args& args) {
  Args out;
  try {
    out = def.handler(ctx, args);
  } catch (const AutomationError& e) {
    ReplyError(call, e.name(), e.what());
    return;
  } catch (const std::exception& e) {
    ReplyError(call, kErrorName, e.what());
    return;
  }
  if (call.doesntExpectReply()) return;
  try {
    auto reply = call.createReply();
    for (std::size_t i = 0; i < def.outSig.size(); ++i)
      WriteTyped(reply, def.outSig[i], i < out.size() ? out[i] : Variant());
    reply.send();
  } catch (const std::exception& e) {
    // A result that does not fit its type turns into an error reply instead of a half-written one.
    ReplyError(call, kErrorName, e.what());
  }
}

void Dispatcher::Register(sdbus::IObject& bus, const std::string& path, const std::string& owner,
                          const MethodDef& def) const {
  // Weak, so the handlers on the bus do not keep the registry alive.
  std::weak_ptr<ObjectRegistry> registry = registry_;
  // Shared by every call of the method, so that queueing a call copies no strings.
  auto shared = std::make_shared<const MethodDef>(def);
  bus.registerMethod(def.interface, def.name, def.inSig, ArgNames(def.inNames, def.inSig, "in"),
                     def.outSig, ArgNames(def.outNames, def.outSig, "out"),
                     [registry, path, owner, shared](sdbus::MethodCall call) {
                       Dispatch(registry, path, owner, shared, std::move(call));
                     });
}

void Dispatcher::Dispatch(const std::weak_ptr<ObjectRegistry>& weak, const std::string& path,
                          const std::string& owner, const std::shared_ptr<const MethodDef>& def,
                          sdbus::MethodCall call) {
  auto registry = weak.lock();
  if (!registry) return;
  const std::string sender = call.getSender();
  // Every call from a connection other than the creator is refused before its arguments are read.
  if (sender != owner) {
    ReplyError(call, kAccessDeniedName, "the object " + path + " belongs to another client");
    return;
  }
  auto args = std::make_shared<Args>();
  try {
    for (char c : def->inSig) args->push_back(ReadWireValue(call, std::string(1, c)));
  } catch (const std::exception& e) {
    ReplyError(call, "org.freedesktop.DBus.Error.InvalidArgs", e.what());
    return;
  }
  const bool queued = registry->Enqueue(path, [weak, path, call, args, def, sender] {
    auto registry = weak.lock();
    std::shared_ptr<AutomationObject> obj = registry ? registry->Live(path) : nullptr;
    if (!obj) {
      ReplyError(call, kUnknownObjectName, "the object " + path + " has been released");
      return;
    }
    // Calls on objects carry no pid; only the factory's CreateObject asks the bus for one.
    CallContext ctx{sender, 0};
    RunAndReply(call, *def, ctx, *args);
  });
  // Enqueue refuses once the object is released, and the caller is told so at once.
  if (!queued) ReplyError(call, kUnknownObjectName, "the object " + path + " has been released");
}

}  // namespace tarvo::automation

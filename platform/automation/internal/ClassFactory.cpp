/*
 * Puts the factory object on the bus with CreateObject and any registered server methods, and
 * makes objects on request. Each bus handler decodes its arguments on the bus thread and posts the
 * rest to the pool. It holds the core only weakly, so a handler that fires after the core is gone
 * does nothing. CreateObject binds the new object to the core and registers its methods through
 * the dispatcher with the caller as owner. It then adds the object to the registry and only after
 * that finishes its bus registration. Every object also gets Advise, Unadvise and Release, which
 * work on its binding under the binding's lock.
 */
#include "platform/automation/internal/ClassFactory.h"

#include <sdbus-c++/Error.h>
#include <sdbus-c++/Types.h>

#include "platform/automation/internal/Dispatcher.h"
#include "platform/automation/internal/ObjectBinding.h"
#include "platform/automation/internal/ServerCore.h"
#include "platform/automation/internal/Wire.h"

namespace tarvo::automation {

void ClassFactory::RegisterClass(const std::string& className, AutomationServer::Factory factory) {
  // A second registration under the same name replaces the first factory.
  classes_[className] = std::move(factory);
}

void ClassFactory::Publish() {
  factoryObject_ = sdbus::createObject(*core_.conn, kFactoryPath);
  std::weak_ptr<ServerCore> weak = core_.weak_from_this();
  factoryObject_->registerMethod(
      kFactoryInterface, "CreateObject", "s", {"ClassName"}, "o", {"Path"},
      [weak](sdbus::MethodCall call) {
        auto core = weak.lock();
        if (!core) return;
        std::string className;
        CallContext ctx;
        try {
          call >> className;
          ctx.sender = call.getSender();
          try {
            ctx.pid = call.getCredsPid();
          } catch (const sdbus::Error&) {
            ctx.pid = 0;  // a bus that does not tell
          }
        } catch (const std::exception& e) {
          ReplyError(call, "org.freedesktop.DBus.Error.InvalidArgs", e.what());
          return;
        }
        // Made on the pool: a class's constructor may take its time.
        core->pool->Post([weak, call, className, ctx] {
          auto core = weak.lock();
          // Checked again on the pool thread, because Stop may have begun between posting and
          // running; the caller still gets an answer.
          if (!core || core->stopping) {
            ReplyError(call, kErrorName, "the server is stopping");
            return;
          }
          try {
            const std::string path = core->factory.CreateObject(className, ctx);
            auto reply = call.createReply();
            reply << sdbus::ObjectPath(path);
            reply.send();
          } catch (const AutomationError& e) {
            ReplyError(call, e.name(), e.what());
          } catch (const std::exception& e) {
            ReplyError(call, kErrorName, e.what());
          }
        });
      });
  // Server methods join CreateObject on the same object, and all of them must be registered before
  // finishRegistration.
  for (const MethodDef& def : serverMethods_) PublishServerMethod(def);
  factoryObject_->finishRegistration();
}

void ClassFactory::PublishServerMethod(const MethodDef& def) {
  std::weak_ptr<ServerCore> weak = core_.weak_from_this();
  // One copy shared by every call of the method, so queueing a call copies no strings.
  auto shared = std::make_shared<const MethodDef>(def);
  factoryObject_->registerMethod(
      def.interface, def.name, def.inSig, ArgNames(def.inNames, def.inSig, "in"), def.outSig,
      ArgNames(def.outNames, def.outSig, "out"), [weak, shared](sdbus::MethodCall call) {
        auto core = weak.lock();
        if (!core) return;
        auto args = std::make_shared<Args>();
        CallContext ctx;
        try {
          // Reads one value per character of inSig: for "si" that is two reads, one with type s
          // and one with type i.
          for (char c : shared->inSig) args->push_back(ReadWireValue(call, std::string(1, c)));
          ctx.sender = call.getSender();
        } catch (const std::exception& e) {
          ReplyError(call, "org.freedesktop.DBus.Error.InvalidArgs", e.what());
          return;
        }
        // On the pool, as every call: the bus thread never waits for a handler.
        core->pool->Post([weak, call, shared, args, ctx]() mutable {
          auto core = weak.lock();
          if (!core || core->stopping) {
            ReplyError(call, kErrorName, "the server is stopping");
            return;
          }
          RunAndReply(call, *shared, ctx, *args);
        });
      });
}

// Looks up the class, builds the object and names it by class and a per-factory counter. For class
// "Doc" as the third object made, the path is kFactoryPath + "/Doc/3". nextId_ is atomic, so
// concurrent creations on the pool never share an id.
std::string ClassFactory::CreateObject(const std::string& className, const CallContext& ctx) {
  auto cls = classes_.find(className);
  if (cls == classes_.end()) throw AutomationError("no class named \"" + className + "\"");
  std::shared_ptr<AutomationObject> obj = cls->second(ctx);
  // A factory that returns null counts as a failure of the class, reported to the caller.
  if (!obj) throw AutomationError("the class \"" + className + "\" could not create an object");
  const std::string path =
      std::string(kFactoryPath) + "/" + className + "/" + std::to_string(nextId_++);
  ObjectBinding& binding = ObjectAccess::Of(*obj);
  {
    // Filled in before any method is registered, so handlers such as Release that ask the object
    // for its path find it set.
    std::lock_guard l(binding.lock);
    binding.core = core_.weak_from_this();
    binding.path = path;
    binding.owner = ctx.sender;
  }
  // Kept local until every method and signal is on it; the binding gets it only when the
  // registration is finished.
  auto bus = sdbus::createObject(*core_.conn, path);
  for (const MethodDef& def : ObjectMethods(obj))
    core_.dispatcher.Register(*bus, path, ctx.sender, def);
  for (const MethodDef& def : obj->Methods())
    core_.dispatcher.Register(*bus, path, ctx.sender, def);
  for (const SignalDef& s : obj->Signals())
    bus->registerSignal(s.interface, s.name, s.sig, ArgNames(s.names, s.sig, "arg"));
  // Added before finishRegistration, so a call that arrives as soon as the object is visible finds
  // it queued in the registry. ownerGone is true when the creator left the bus while this creation
  // was on its way.
  const bool ownerGone = core_.registry->Add(path, ctx.sender, obj);
  {
    std::lock_guard l(binding.lock);
    // Stored and finished under the binding's lock, because Release takes it out from there under
    // the same lock.
    binding.busObject = std::move(bus);
    binding.busObject->finishRegistration();
  }
  core_.NotifyCount();
  // Released through the queue like any other release, after the count has already counted the
  // object.
  if (ownerGone) core_.RequestRelease(path);
  return path;
}

std::vector<MethodDef> ClassFactory::ObjectMethods(const std::shared_ptr<AutomationObject>& obj) {
  // Weak: the handlers live in the bus object that the object's own binding holds, so a strong
  // pointer would keep the object alive through itself.
  std::weak_ptr<AutomationObject> weak = obj;
  std::vector<MethodDef> m;
  m.push_back({kObjectInterface, "Advise", "", "", {}, {}, [weak](CallContext& ctx, Args&) {
                 auto o = weak.lock();
                 if (!o) throw AutomationError("the object has been released", kUnknownObjectName);
                 ObjectBinding& b = ObjectAccess::Of(*o);
                 std::lock_guard l(b.lock);
                 // Only one sink at a time; a second Advise fails until the first is undone.
                 if (!b.sink.empty()) throw AutomationError("the object already has an event sink");
                 b.sink = ctx.sender;
                 return Args{};
               }});
  m.push_back({kObjectInterface, "Unadvise", "", "", {}, {}, [weak](CallContext& ctx, Args&) {
                 auto o = weak.lock();
                 if (!o) throw AutomationError("the object has been released", kUnknownObjectName);
                 ObjectBinding& b = ObjectAccess::Of(*o);
                 std::lock_guard l(b.lock);
                 // Only the connection that is the current sink can detach it; with no sink
                 // attached, sink is empty and no sender matches it.
                 if (b.sink != ctx.sender) throw AutomationError("no event sink is attached");
                 b.sink.clear();
                 return Args{};
               }});
  std::weak_ptr<ServerCore> core = core_.weak_from_this();
  m.push_back({kObjectInterface, "Release", "", "", {}, {}, [weak, core](CallContext&, Args&) {
                 auto o = weak.lock();
                 auto c = core.lock();
                 // Already inside the object's queue: release right after this call.
                 if (o && c) c->RequestRelease(o->Path());
                 return Args{};
               }});
  return m;
}

}  // namespace tarvo::automation

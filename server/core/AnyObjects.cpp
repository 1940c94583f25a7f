/*
 * Implements the automation classes AnyTransport and AnyMaster, which stand between a client and
 * the factory's workers. Create builds each object in a shared_ptr and registers it with the
 * factory; Methods maps each interface member and its argument signature onto a member function,
 * and Signals declares the events that Emit raises. A transport opens through the factory's
 * CreateTransport and learns its ID, state and errors through SetTransportID, RaiseState,
 * ClearBusy and SetLastError. A master's worker is created on the first SetProps and sends its
 * replies back as OnExchange events; OnRelease unregisters the object and frees its worker.
 */
#include "server/core/AnyObjects.h"

#include "platform/variant/OleToVar.h"
#include "server/core/LogKeeper.h"
#include "server/core/MBComMaster.h"
#include "server/core/Monitor.h"
#include "server/typelib/TypeLib.h"
#include "server/core/Worker.h"

namespace tarvo {

using automation::Args;
using automation::CallContext;
using automation::MethodDef;
using automation::SignalDef;

namespace {

// Converts a client's value into the server's form with OleToVar, starting from an empty Variant.
Variant Normalised(const Variant& v) {
  Variant out;
  OleToVar(v, out);
  return out;
}

// Adapts a body that has no use for the call context into a MethodDef; in and out are signature
// strings such as "v", "b" or "vi", one letter per argument.
MethodDef Method(const char* iface, const char* name, const char* in, const char* out,
                 std::vector<std::string> inNames, std::vector<std::string> outNames,
                 std::function<Args(Args&)> body) {
  return {iface, name, in, out, std::move(inNames), std::move(outNames),
          [body = std::move(body)](CallContext&, Args& a) { return body(a); }};
}

}  // namespace

// AnyTransport

std::shared_ptr<TAnyTransport> TAnyTransport::Create(TServerFactory& factory) {
  // Registering the new object lets the factory reach it later, for instance to raise its state or
  // cut it off from clients.
  auto obj = std::make_shared<TAnyTransport>(factory);
  factory.RegAnyTransportObj(obj);
  return obj;
}

TAnyTransport::TAnyTransport(TServerFactory& factory) : FFactory(factory) {}

void TAnyTransport::SetProps(const Variant& props) {
  std::lock_guard lock(FLock);
  // A two-dimensional array leaves the stored properties as they were.
  Variant normalised = FProps;
  OleToVar(props, normalised);
  FProps = std::move(normalised);
  // Once the object is bound to a transport, the new properties are also handed to the live
  // transport; a factory that has lost the ID raises TAssertionError.
  if (FTransportID != kNoID) {
    std::shared_ptr<TBaseTransport> tr = FFactory.GetTransport(FTransportID);
    if (!tr) throw TAssertionError("ti in TAnyTransport.SetProps() is nil");
    tr->SetProps(FProps);
  }
}

void TAnyTransport::SetConnected(bool value) {
  std::lock_guard lock(FLock);
  // While an open is pending, every call is ignored, a close included, until ClearBusy clears the
  // flag.
  if (FBusy) return;
  // Only an unbound object opens; asking to connect again, or to close when not connected, does
  // nothing.
  if (value && FTransportID == kNoID) {
    FState = stOpening;
    FBusy = true;
    FLastError.clear();  // the reason of an earlier failure is not this open's
    try {
      // shared_from_this needs the object to be owned by a shared_ptr, which Create ensures.
      FFactory.CreateTransport(std::static_pointer_cast<TAnyTransport>(shared_from_this()), FProps);
    } catch (...) {
      // Nothing was queued, so no outcome will ever clear the flag: the object would refuse
      // every later open.
      FState = stClosed;
      FBusy = false;
      throw;
    }
  } else if (!value && FTransportID != kNoID) {
    FState = stClosing;
    // The ID is released and forgotten before stClosed is raised, so the event handler already
    // sees the object as unbound.
    FFactory.ReleaseTransport(FTransportID);
    FTransportID = kNoID;
    InvokeStateChangeEvent(stClosed);
  }
}

bool TAnyTransport::GetConnected() {
  std::lock_guard lock(FLock);
  // Connected means only stOpen, which arrives through RaiseState; stOpening and stClosing both
  // count as not connected.
  return FState == stOpen;
}

std::int32_t TAnyTransport::GetID() { return GetTransportID(); }

void TAnyTransport::AddTask(const Variant& task) {
  const std::int32_t command = Normalised(task).ToInt32();
  // Only the abort command has an effect, and it goes to the factory's AbortConnection; any other
  // value is ignored.
  if (command == kTransportCommandAbort) FFactory.AbortConnection();
}

std::string TAnyTransport::GetLastError() {
  std::lock_guard lock(FLock);
  return FLastError;
}

void TAnyTransport::SetLastError(const std::string& text) {
  std::lock_guard lock(FLock);
  FLastError = text;
}

void TAnyTransport::RegisterProcess(std::uint32_t pid) { FFactory.registerTransportProcess(this, pid); }

// The process ID is ignored here: the factory drops whatever process was registered for this
// object.
void TAnyTransport::UnregisterProcess(std::uint32_t) { FFactory.unregisterTransportProcess(this); }

std::int32_t TAnyTransport::GetTransportID() {
  std::lock_guard lock(FLock);
  return FTransportID;
}

void TAnyTransport::SetTransportID(std::int32_t id) {
  std::lock_guard lock(FLock);
  FTransportID = id;
}

void TAnyTransport::ClearBusy() {
  std::lock_guard lock(FLock);
  FBusy = false;
}

void TAnyTransport::Disconnect() { SetConnected(false); }

void TAnyTransport::InvokeStateChangeEvent(std::int32_t newState) {
  std::lock_guard lock(FLock);
  if (!HasSink()) return;
  const std::int32_t old = FState;
  FState = newState;
  // Event failures are logged and swallowed, so the state is stored even when a client's sink
  // throws.
  try {
    Emit(typelib::kIAnyTransportEvents, "OnStateChanged", "iii",
         {Variant(old), Variant(newState), Variant(FTransportID)});
  } catch (const std::exception& e) {
    LogDebug(std::string("TAnyTransport.InvokeStateChangeEvent: ") + e.what());
  }
}

void TAnyTransport::OnRelease() {
  // Unregistering happens first so the factory no longer reaches the object; releasing kNoID
  // happens when no transport was bound.
  FFactory.UnregAnyTransportObj(this);
  FFactory.ReleaseTransport(GetTransportID());
}

std::vector<MethodDef> TAnyTransport::Methods() {
  using namespace typelib;
  // The closures capture a raw pointer, so each call goes to this very object.
  TAnyTransport* self = this;
  return {
      Method(kIAnyTransport, "SetProps", "v", "", {"AProps"}, {},
             [self](Args& a) { self->SetProps(a[0]); return Args{}; }),
      Method(kIAnyTransport, "SetConnected", "b", "", {"Value"}, {},
             [self](Args& a) { self->SetConnected(a[0].ToBool()); return Args{}; }),
      Method(kIAnyTransport, "GetConnected", "", "b", {}, {"Value"},
             [self](Args&) { return Args{Variant(self->GetConnected())}; }),
      Method(kIAnyTransport, "GetID", "i", "i", {"AID"}, {"AID"},
             [self](Args&) { return Args{Variant(self->GetID())}; }),
      Method(kIAnyTransport, "AddTask", "v", "", {"ATask"}, {},
             [self](Args& a) { self->AddTask(a[0]); return Args{}; }),
      Method(kIAnyTransport, "GetLastError", "", "s", {}, {"AText"},
             [self](Args&) { return Args{Variant(self->GetLastError())}; }),
      Method(kIClientsController, "RegisterProcess", "u", "", {"ProcessID"}, {},
             [self](Args& a) { self->RegisterProcess(a[0].ToUInt32()); return Args{}; }),
      Method(kIClientsController, "UnregisterProcess", "u", "", {"ProcessID"}, {},
             [self](Args& a) { self->UnregisterProcess(a[0].ToUInt32()); return Args{}; }),
  };
}

std::vector<SignalDef> TAnyTransport::Signals() {
  return {{typelib::kIAnyTransportEvents, "OnStateChanged", "iii", {"AOldState", "ANewState", "AID"}}};
}

// AnyMaster

std::shared_ptr<TAnyMaster> TAnyMaster::Create(TServerFactory& factory) {
  auto obj = std::make_shared<TAnyMaster>(factory);
  factory.RegAnyMasterObj(obj);
  return obj;
}

TAnyMaster::TAnyMaster(TServerFactory& factory) : FFactory(factory) {}

// Throws TAssertionError naming the caller, as in "mi in TAnyMaster.SetProps() is nil", when the
// factory has no master for the stored ID.
std::shared_ptr<TBaseMaster> TAnyMaster::BoundMaster(const char* where) {
  std::shared_ptr<TBaseMaster> m = FFactory.GetMaster(FMasterID);
  if (!m) throw TAssertionError(std::string("mi in TAnyMaster.") + where + "() is nil");
  return m;
}

void TAnyMaster::SetProps(const Variant& props) {
  std::lock_guard lock(FLock);
  Variant normalised = FProps;
  OleToVar(props, normalised);
  FProps = std::move(normalised);
  // The first SetProps creates the master with the merged properties; every later call forwards
  // them to that master.
  if (FMasterID == kNoID) {
    // The master calls back through a weak reference, so a released object is not kept alive
    // by its own master; a callback in progress holds it until it returns.
    std::weak_ptr<TAnyMaster> weak = std::static_pointer_cast<TAnyMaster>(shared_from_this());
    FMasterID = FFactory.CreateMaster(
        FProps,
        [weak](const Variant& reply) {
          if (auto self = weak.lock()) self->InvokeExchangeEvent(reply);
        },
        nullptr);
  } else {
    BoundMaster("SetProps")->SetProps(FProps);
  }
}

void TAnyMaster::SetTransportID(std::int32_t id) {
  std::lock_guard lock(FLock);
  // The master is looked up before the ID is stored, so a missing master throws and leaves
  // FTransportID unchanged.
  std::shared_ptr<TBaseMaster> m = BoundMaster("SetTransportID");
  FTransportID = id;
  m->SetTransportID(id);
}

void TAnyMaster::AddTask(const Variant& request) {
  std::lock_guard lock(FLock);
  if (FTransportID == kNoID) return;  // dropped: no reply will come
  BoundMaster("AddTask")->AddTask(Normalised(request));
}

void TAnyMaster::FreeTask(std::int32_t qid) {
  std::lock_guard lock(FLock);
  if (FTransportID == kNoID) return;
  // The error names "AddTask" for each of these task calls.
  BoundMaster("AddTask")->CancelTask(qid);
}

void TAnyMaster::FreeAllTasks() {
  std::lock_guard lock(FLock);
  if (FTransportID == kNoID) return;
  BoundMaster("AddTask")->CancelAllTasks();
}

Variant TAnyMaster::AddInplaceTask(const Variant& request, std::int32_t timeout) {
  std::lock_guard lock(FLock);  // held for the whole wait
  Variant reply;
  // Without a transport no task runs, and the caller gets an empty Variant at once.
  if (FTransportID == kNoID) return reply;
  BoundMaster("AddTask")->RunTaskInplace(Normalised(request), reply, timeout);
  return reply;
}

void TAnyMaster::RegisterProcess(std::uint32_t pid) { FFactory.registerMasterProcess(this, pid); }

void TAnyMaster::UnregisterProcess(std::uint32_t) { FFactory.unregisterMasterProcess(this); }

// Runs on the master's thread and takes no lock of its own; a failing sink is logged, and the
// reply is lost.
void TAnyMaster::InvokeExchangeEvent(const Variant& reply) {
  try {
    Emit(typelib::kIAnyMasterEvents, "OnExchange", "v", {reply});
  } catch (const std::exception& e) {
    LogDebug(std::string("TAnyMaster.InvokeExchangeEvent: ") + e.what());
  }
}

std::int32_t TAnyMaster::MasterID() {
  std::lock_guard lock(FLock);
  return FMasterID;
}

void TAnyMaster::OnRelease() {
  FFactory.UnregAnyMasterObj(this);
  // FreeMaster receives kNoID when SetProps never ran.
  FFactory.FreeMaster(MasterID());
}

std::vector<MethodDef> TAnyMaster::Methods() {
  using namespace typelib;
  TAnyMaster* self = this;
  return {
      Method(kIAnyMaster, "AddTask", "v", "", {"ATaskProps"}, {},
             [self](Args& a) { self->AddTask(a[0]); return Args{}; }),
      Method(kIAnyMaster, "SetProps", "v", "", {"AProps"}, {},
             [self](Args& a) { self->SetProps(a[0]); return Args{}; }),
      Method(kIAnyMaster, "SetTransportID", "i", "", {"AID"}, {},
             [self](Args& a) { self->SetTransportID(a[0].ToInt32()); return Args{}; }),
      Method(kIAnyMaster, "FreeTask", "i", "", {"AQID"}, {},
             [self](Args& a) { self->FreeTask(a[0].ToInt32()); return Args{}; }),
      Method(kIAnyMaster, "FreeAllTasks", "", "", {}, {},
             [self](Args&) { self->FreeAllTasks(); return Args{}; }),
      Method(kIAnyMaster, "AddInplaceTask", "vi", "v", {"ATaskProps", "ATimeout"}, {"ARetValue"},
             [self](Args& a) { return Args{self->AddInplaceTask(a[0], a[1].ToInt32())}; }),
      Method(kIClientsController, "RegisterProcess", "u", "", {"ProcessID"}, {},
             [self](Args& a) { self->RegisterProcess(a[0].ToUInt32()); return Args{}; }),
      Method(kIClientsController, "UnregisterProcess", "u", "", {"ProcessID"}, {},
             [self](Args& a) { self->UnregisterProcess(a[0].ToUInt32()); return Args{}; }),
  };
}

std::vector<SignalDef> TAnyMaster::Signals() {
  return {{typelib::kIAnyMasterEvents, "OnExchange", "v", {"AExchValue"}}};
}

// The class factories hold the factory by reference, so it must outlive the server's registered
// classes.
void RegisterAnyClasses(automation::AutomationServer& server, TServerFactory& factory) {
  server.RegisterClass(typelib::kAnyTransportClass,
                       [&factory](const CallContext&) { return TAnyTransport::Create(factory); });
  server.RegisterClass(typelib::kAnyMasterClass,
                       [&factory](const CallContext&) { return TAnyMaster::Create(factory); });
  RegisterMBComMasterClass(server, factory);
  RegisterMonitorClass(server);
}

}  // namespace tarvo

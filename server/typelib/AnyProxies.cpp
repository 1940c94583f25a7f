/*
 * Wraps the server classes AnyTransport, AnyMaster, Monitor and MBComMaster as typed client
 * objects. Each constructor asks the automation client to create the remote object. Each method
 * forwards to obj_->Call with the interface, the method name, a type-letter signature for the
 * arguments and one for the results, then unpacks the first result. Event handlers are registered
 * with OnEvent before a single Advise. AnyTransport, AnyMaster and MBComMaster call Advise only
 * when a handler is given, so without one the client never subscribes to their events; Monitor
 * always subscribes.
 */
#include "server/typelib/AnyProxies.h"

#include <algorithm>

namespace tarvo::typelib {

using automation::Args;

AnyTransportProxy::AnyTransportProxy(automation::AutomationClient& client, StateHandler handler)
    : obj_(client.CreateObject(kAnyTransportClass)) {
  if (handler) {
    // The three int arguments arrive as old state, new state and id, the order StateHandler
    // declares; the handler is captured by value, so the callback keeps its own copy after the
    // constructor returns.
    obj_->OnEvent(kIAnyTransportEvents, "OnStateChanged", "iii", [handler](const Args& a) {
      handler(a[0].ToInt32(), a[1].ToInt32(), a[2].ToInt32());
    });
    // Advise runs once, after the event is registered, and only on this branch; a proxy built
    // without a handler creates the object but receives no events.
    obj_->Advise();
  }
}

void AnyTransportProxy::SetProps(const Variant& props) {
  // An empty result signature means no reply value is unpacked; the call only returns or throws.
  obj_->Call(kIAnyTransport, "SetProps", "v", {props}, "");
}
void AnyTransportProxy::SetConnected(bool value) {
  obj_->Call(kIAnyTransport, "SetConnected", "b", {Variant(value)}, "");
}
bool AnyTransportProxy::GetConnected() {
  return obj_->Call(kIAnyTransport, "GetConnected", "", {}, "b")[0].ToBool();
}
std::int32_t AnyTransportProxy::GetID() {
  // GetID sends one int argument, -1, as its signature "i" requires, and reads the ID from the
  // single int result.
  return obj_->Call(kIAnyTransport, "GetID", "i", {Variant(std::int32_t{-1})}, "i")[0].ToInt32();
}
void AnyTransportProxy::AddTask(const Variant& command) {
  obj_->Call(kIAnyTransport, "AddTask", "v", {command}, "");
}
void AnyTransportProxy::RegisterProcess(std::uint32_t pid) {
  // Process registration goes to the kIClientsController interface, not kIAnyTransport;
  // AnyMasterProxy does the same.
  obj_->Call(kIClientsController, "RegisterProcess", "u", {Variant(pid)}, "");
}
void AnyTransportProxy::UnregisterProcess(std::uint32_t pid) {
  obj_->Call(kIClientsController, "UnregisterProcess", "u", {Variant(pid)}, "");
}
std::string AnyTransportProxy::GetLastError() {
  return obj_->Call(kIAnyTransport, "GetLastError", "", {}, "s")[0].ToString();
}

AnyMasterProxy::AnyMasterProxy(automation::AutomationClient& client, ExchangeHandler handler)
    : obj_(client.CreateObject(kAnyMasterClass)) {
  if (handler) {
    // The single variant reply is handed over as it came, without conversion.
    obj_->OnEvent(kIAnyMasterEvents, "OnExchange", "v",
                  [handler](const Args& a) { handler(a[0]); });
    obj_->Advise();
  }
}

void AnyMasterProxy::AddTask(const Variant& request) {
  obj_->Call(kIAnyMaster, "AddTask", "v", {request}, "");
}
void AnyMasterProxy::SetProps(const Variant& props) {
  obj_->Call(kIAnyMaster, "SetProps", "v", {props}, "");
}
void AnyMasterProxy::SetTransportID(std::int32_t id) {
  obj_->Call(kIAnyMaster, "SetTransportID", "i", {Variant(id)}, "");
}
void AnyMasterProxy::FreeTask(std::int32_t qid) {
  obj_->Call(kIAnyMaster, "FreeTask", "i", {Variant(qid)}, "");
}
void AnyMasterProxy::FreeAllTasks() { obj_->Call(kIAnyMaster, "FreeAllTasks", "", {}, ""); }
Variant AnyMasterProxy::AddInplaceTask(const Variant& request, std::int32_t timeout) {
  // The bus wait is 60 s plus the request timeout clamped to 0..600000 ms. A timeout of 5000 gives
  // 65000 ms, -1 gives 60000 ms, and 2000000 gives 660000 ms.
  const std::uint64_t wait = 60'000 + static_cast<std::uint64_t>(std::clamp(timeout, 0, 600'000));
  // The server still receives the caller's unclamped timeout; only the client-side wait passed as
  // the last argument is bounded.
  return obj_->Call(kIAnyMaster, "AddInplaceTask", "vi", {request, Variant(timeout)}, "v",
                    wait)[0];
}
void AnyMasterProxy::RegisterProcess(std::uint32_t pid) {
  obj_->Call(kIClientsController, "RegisterProcess", "u", {Variant(pid)}, "");
}
void AnyMasterProxy::UnregisterProcess(std::uint32_t pid) {
  obj_->Call(kIClientsController, "UnregisterProcess", "u", {Variant(pid)}, "");
}

MonitorProxy::MonitorProxy(automation::AutomationClient& client, FrameHandler onFrame,
                           DroppedHandler onDropped)
    : obj_(client.CreateObject(kMonitorClass)) {
  // Both monitor events are registered and Advise runs even when a handler is null; a missing
  // handler is checked inside the callback, so such events are received and dropped.
  obj_->OnEvent(kIMonitorEvents, "OnFrame", "visivb", [onFrame](const Args& a) {
    if (onFrame) onFrame(ReadFrame(a));
  });
  obj_->OnEvent(kIMonitorEvents, "OnDropped", "u", [onDropped](const Args& a) {
    // OnDropped carries one unsigned count, which is passed on as given.
    if (onDropped) onDropped(a[0].ToUInt32());
  });
  obj_->Advise();
}

void MonitorProxy::Start(const std::string& port) {
  obj_->Call(kIMonitor, "Start", "s", {Variant(port)}, "");
}
void MonitorProxy::Stop() { obj_->Call(kIMonitor, "Stop", "", {}, ""); }
std::uint32_t MonitorProxy::GetDropped() {
  return obj_->Call(kIMonitor, "GetDropped", "", {}, "u")[0].ToUInt32();
}

MonitorProxy::Frame MonitorProxy::ReadFrame(const Args& a) {
  Frame f;
  // The server is trusted to send the documented types; a stray value must still not end the
  // client, so each field falls back to its default.
  auto field = [&a](std::size_t k, auto read) {
    // An index past the argument count is skipped like a failed conversion, so a short argument
    // list yields a frame whose later fields keep their defaults.
    try {
      if (k < a.size()) read(a[k]);
    } catch (const std::exception&) {
    }
  };
  field(0, [&](const Variant& v) { f.time = v.ToDate(); });
  field(1, [&](const Variant& v) { f.transportID = v.ToInt32(); });
  field(2, [&](const Variant& v) { f.port = v.ToString(); });
  field(3, [&](const Variant& v) { f.direction = v.ToInt32(); });
  field(4, [&](const Variant& v) {
    // A non-array value leaves bytes empty. Each item is converted to VT_UI1 and truncated to a
    // byte. If one item throws, the bytes already pushed stay and the rest are dropped, because
    // the catch sits outside the loop.
    if (!v.IsArray()) return;
    for (const Variant& b : v.Array().Items()) f.bytes.push_back(static_cast<std::uint8_t>(b.ChangeType(VT_UI1).RawInt()));
  });
  // result is read last; for example, if only four arguments arrive, bytes stays empty and result
  // stays false.
  field(5, [&](const Variant& v) { f.result = v.ToBool(); });
  return f;
}

// MBComMaster

namespace {
// DISP_E_PARAMNOTFOUND, the code automation gives a left-out optional argument.
constexpr std::int32_t kParamNotFound = static_cast<std::int32_t>(0x80020004u);
// Opening a link may take as long as a slow port or a modem takes.
constexpr std::uint64_t kConnectCallMs = 180'000;

// A short builder for int arguments that keeps the long Call argument lists below readable.
Variant I(std::int32_t v) { return Variant(v); }
}  // namespace

MBComMasterProxy::MBComMasterProxy(automation::AutomationClient& client,
                                   ConnectedHandler onChangeConnected, ExchangeHandler onExchange)
    : obj_(client.CreateObject(kMBComMasterClass)) {
  // Advise is reached only when at least one handler exists; each event is registered only if its
  // own handler is present.
  if (onChangeConnected || onExchange) {
    if (onChangeConnected)
      obj_->OnEvent(kIMBComMasterEvents, "OnChangeConnected", "b",
                    [onChangeConnected](const Args& a) { onChangeConnected(a[0].ToBool()); });
    if (onExchange)
      obj_->OnEvent(kIMBComMasterEvents, "OnExchange", "iiivi", [onExchange](const Args& a) {
        // The fourth argument is passed on as a raw Variant; the other four are converted to
        // int32.
        onExchange(a[0].ToInt32(), a[1].ToInt32(), a[2].ToInt32(), a[3], a[4].ToInt32());
      });
    obj_->Advise();
  }
}

// Used as the default dataType of ReadTimeArch and ReadIndexArch, so leaving that argument out
// sends the same value a classic automation client would.
Variant MBComMasterProxy::Omitted() { return Variant::Error(kParamNotFound); }

std::int32_t MBComMasterProxy::GetInt(const char* name) {
  // The remote method name is built from the property name. For example, GetInt("ComSpeed") calls
  // "GetComSpeed" with no arguments and reads one int, so the name passed must match the server's
  // method exactly.
  return obj_->Call(kIMBComMaster, std::string("Get") + name, "", {}, "i")[0].ToInt32();
}
void MBComMasterProxy::SetInt(const char* name, std::int32_t value) {
  obj_->Call(kIMBComMaster, std::string("Set") + name, "i", {Variant(value)}, "");
}
bool MBComMasterProxy::GetBool(const char* name) {
  return obj_->Call(kIMBComMaster, std::string("Get") + name, "", {}, "b")[0].ToBool();
}
void MBComMasterProxy::SetBool(const char* name, bool value) {
  obj_->Call(kIMBComMaster, std::string("Set") + name, "b", {Variant(value)}, "");
}
// Fire-and-forget helper: the result signature is empty and the default call wait applies.
void MBComMasterProxy::Call(const char* method, const char* sig, const Args& args) {
  obj_->Call(kIMBComMaster, method, sig, args, "");
}

std::string MBComMasterProxy::GetComPort() {
  return obj_->Call(kIMBComMaster, "GetComPort", "", {}, "s")[0].ToString();
}
void MBComMasterProxy::SetComPort(const std::string& value) { Call("SetComPort", "s", {Variant(value)}); }
std::int32_t MBComMasterProxy::GetComSpeed() { return GetInt("ComSpeed"); }
void MBComMasterProxy::SetComSpeed(std::int32_t value) { SetInt("ComSpeed", value); }
bool MBComMasterProxy::GetConnected() { return GetBool("Connected"); }
void MBComMasterProxy::SetConnected(bool value) {
  // Unlike the other setters, this call waits up to kConnectCallMs (180000 ms), because the server
  // opens the link before replying.
  obj_->Call(kIMBComMaster, "SetConnected", "b", {Variant(value)}, "", kConnectCallMs);
}
std::int32_t MBComMasterProxy::GetLinkType() { return GetInt("LinkType"); }
void MBComMasterProxy::SetLinkType(std::int32_t value) { SetInt("LinkType", value); }
std::int32_t MBComMasterProxy::GetMode() { return GetInt("Mode"); }
void MBComMasterProxy::SetMode(std::int32_t value) { SetInt("Mode", value); }
std::int32_t MBComMasterProxy::GetParity() { return GetInt("Parity"); }
void MBComMasterProxy::SetParity(std::int32_t value) { SetInt("Parity", value); }
std::int32_t MBComMasterProxy::GetDeviceAddres() { return GetInt("DeviceAddres"); }
void MBComMasterProxy::SetDeviceAddres(std::int32_t value) { SetInt("DeviceAddres", value); }
std::int32_t MBComMasterProxy::GetRetries() { return GetInt("Retries"); }
void MBComMasterProxy::SetRetries(std::int32_t value) { SetInt("Retries", value); }
std::int32_t MBComMasterProxy::GetAnswerDelay() { return GetInt("AnswerDelay"); }
void MBComMasterProxy::SetAnswerDelay(std::int32_t value) { SetInt("AnswerDelay", value); }
std::int32_t MBComMasterProxy::GetInterByte() { return GetInt("InterByte"); }
void MBComMasterProxy::SetInterByte(std::int32_t value) { SetInt("InterByte", value); }
bool MBComMasterProxy::GetOptimalUseFunction() { return GetBool("OptimalUseFunction"); }
void MBComMasterProxy::SetOptimalUseFunction(bool value) { SetBool("OptimalUseFunction", value); }
bool MBComMasterProxy::GetAdjustToWord() { return GetBool("AdjustToWord"); }
void MBComMasterProxy::SetAdjustToWord(bool value) { SetBool("AdjustToWord", value); }

void MBComMasterProxy::Exchange(std::int32_t qid, std::int32_t addr, std::int32_t fun,
                                std::int32_t retries, std::int32_t period, std::int32_t before,
                                const Variant& value) {
  // The seven arguments go in this order (qid, addr, fun, retries, period, before, value) to match
  // "iiiiiiv"; only value is passed as a Variant.
  Call("Exchange", "iiiiiiv", {I(qid), I(addr), I(fun), I(retries), I(period), I(before), value});
}
void MBComMasterProxy::FreeAllTasks() { Call("FreeAllTasks", "", {}); }
void MBComMasterProxy::FreeTask(std::int32_t qid) { Call("FreeTask", "i", {I(qid)}); }
void MBComMasterProxy::ReadInputRegs(std::int32_t qid, std::int32_t period, std::int32_t addr,
                                     const Variant& dataType, std::int32_t count) {
  // The dataType Variant sits fourth, between addr and count, which is why the signature has "v"
  // in that slot.
  Call("ReadInputRegs", "iiivi", {I(qid), I(period), I(addr), dataType, I(count)});
}
void MBComMasterProxy::ReadHoldRegs(std::int32_t qid, std::int32_t period, std::int32_t addr,
                                    const Variant& dataType, std::int32_t count) {
  Call("ReadHoldRegs", "iiivi", {I(qid), I(period), I(addr), dataType, I(count)});
}
void MBComMasterProxy::WriteHoldRegs(std::int32_t qid, std::int32_t period, std::int32_t addr,
                                     const Variant& value) {
  Call("WriteHoldRegs", "iiiv", {I(qid), I(period), I(addr), value});
}
void MBComMasterProxy::GetDeviceName(std::int32_t qid) { Call("GetDeviceName", "i", {I(qid)}); }
void MBComMasterProxy::TestDevice(std::int32_t qid) { Call("TestDevice", "i", {I(qid)}); }
void MBComMasterProxy::ReadInputBins(std::int32_t qid, std::int32_t period, std::int32_t addr,
                                     std::int32_t count) {
  Call("ReadInputBins", "iiii", {I(qid), I(period), I(addr), I(count)});
}
void MBComMasterProxy::ReadHoldBins(std::int32_t qid, std::int32_t period, std::int32_t addr,
                                    std::int32_t count) {
  Call("ReadHoldBins", "iiii", {I(qid), I(period), I(addr), I(count)});
}
void MBComMasterProxy::WriteHoldBins(std::int32_t qid, std::int32_t period, std::int32_t addr,
                                     const Variant& value) {
  Call("WriteHoldBins", "iiiv", {I(qid), I(period), I(addr), value});
}
void MBComMasterProxy::ResetDeviceCOMOption(std::int32_t qid) {
  Call("ResetDeviceCOMOption", "i", {I(qid)});
}
void MBComMasterProxy::ReadTimeArch(std::int32_t qid, std::int32_t archNum, std::int32_t archCount,
                                    std::int32_t year, std::int32_t month, std::int32_t day,
                                    std::int32_t hour, std::int32_t min, std::int32_t sek,
                                    const Variant& dataType) {
  // Ten arguments: nine ints, then the dataType Variant, which is Omitted() unless the caller
  // supplies one.
  Call("ReadTimeArch", "iiiiiiiiiv",
       {I(qid), I(archNum), I(archCount), I(year), I(month), I(day), I(hour), I(min), I(sek),
        dataType});
}
void MBComMasterProxy::ReadIndexArch(std::int32_t qid, std::int32_t archNum, std::int32_t archCount,
                                     std::int32_t index, const Variant& dataType) {
  // Same pattern with index in place of the date fields: four ints, then dataType.
  Call("ReadIndexArch", "iiiiv", {I(qid), I(archNum), I(archCount), I(index), dataType});
}
void MBComMasterProxy::ReadStatus(std::int32_t qid, std::int32_t period) {
  Call("ReadStatus", "ii", {I(qid), I(period)});
}

}  // namespace tarvo::typelib

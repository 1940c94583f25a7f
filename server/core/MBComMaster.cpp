/*
 * Implements the MBComMaster automation object. Its property getters and setters hold the link and
 * master settings under FLock, and SetConnected opens or closes a transport and a ModBus master
 * through TServerFactory. TransportProps and MasterProps turn the properties into the variant
 * arrays the factory and master take. Master settings go to a live master at once and timing
 * settings to a live transport, while port, speed and link type wait for the next open. Each
 * request method packs its arguments behind a call-type byte and queues the array on the master,
 * and replies come back on the master's thread as OnExchange events, guarded by FEvLock and
 * FReleased.
 */
#include "server/core/MBComMaster.h"

#include "platform/variant/OleToVar.h"
#include "server/core/LogKeeper.h"
#include "server/core/Worker.h"
#include "server/typelib/TypeLib.h"

namespace tarvo {

using automation::Args;
using automation::CallContext;
using automation::MethodDef;
using automation::SignalDef;

namespace {

// Passes the client's variant through OleToVar and returns the converted copy, so requests carry
// that form rather than the caller's own variant.
Variant Normalised(const Variant& v) {
  Variant out;
  OleToVar(v, out);
  return out;
}

// Narrows to the low 8 bits: U8(3) holds 3, while U8(300) would hold 44.
Variant U8(std::int32_t v) { return Variant(static_cast<std::uint8_t>(v)); }
Variant I32(std::int32_t v) { return Variant(v); }

// Builds a VT_VARIANT SafeArray whose element 0 is the call type as a byte, followed by rest in
// order; ReadStatus(7, 1000), for example, gives [mbReadStatus, 7, 1000]. The master reads the
// fields by position, so each method's order is part of the request format.
Variant Request(std::int32_t callType, std::vector<Variant> rest) {
  rest.insert(rest.begin(), U8(callType));
  return Variant(SafeArray::Of(VT_VARIANT, std::move(rest)));
}

}  // namespace

// The index grows with the rate from 1200 (0) to 115200 (7); the default branch takes index 4, so
// a mistyped rate such as 9601 silently becomes 4.
std::uint8_t MBSpeedIndex(std::int32_t baud) {
  switch (baud) {
    case 1200:
      return 0;
    case 2400:
      return 1;
    case 4800:
      return 2;
    case 9600:
      return 3;
    case 38400:
      return 5;
    case 57600:
      return 6;
    case 115200:
      return 7;
    default:
      return 4;  // 19200 and every rate without an index of its own
  }
}

// mbcNo and any value outside the enumeration both become mpNone.
std::uint8_t MBModbusParity(std::int32_t parity) {
  switch (parity) {
    case mbcEven:
      return mpEven;
    case mbcOdd:
      return mpOdd;
    default:
      return mpNone;
  }
}

// Only mbcASCII selects ASCII framing; mbcRTU and any unknown value select RTU.
std::uint8_t MBModbusMode(std::int32_t mode) { return mode == mbcASCII ? mmASCII : mmRTU; }

// The object must be owned by a shared_ptr because Open calls shared_from_this to give the master
// a weak reference.
std::shared_ptr<TMBComMaster> TMBComMaster::Create(TServerFactory& factory) {
  return std::make_shared<TMBComMaster>(factory);
}

// The factory is held by reference, so it must outlive the object.
TMBComMaster::TMBComMaster(TServerFactory& factory) : FFactory(factory) {}

// While a link is open, port, speed and link type come from the snapshot taken in Open, so the
// array still names the live transport; answer delay, inter-byte gap and retries are always the
// current properties. The layouts differ: RS485 is [1, port, speed, AnswerDelay, InterByte,
// Retries, 0], and the other type is [0, port, speed, 0, AnswerDelay, InterByte, Retries].
Variant TMBComMaster::TransportProps() {
  const bool open = FTransportId != kNoID;
  const std::string& port = open ? FOpenPort : FCPort;
  const std::uint8_t speed = MBSpeedIndex(open ? FOpenSpeed : FCSpeed);
  const std::int32_t linkType = open ? FOpenLinkType : FLinkType;
  const auto interByte = static_cast<std::uint32_t>(FInterByte);
  std::vector<Variant> items;
  if (linkType == mbcRS485) {
    items = {U8(1),          Variant(port),      Variant(speed), I32(FAnswerDelay),
             Variant(interByte), I32(FRetries), U8(0)};
  } else {
    items = {U8(0),       Variant(port),     Variant(speed),  U8(0),
             I32(FAnswerDelay), Variant(interByte), I32(FRetries)};
  }
  return Variant(SafeArray::Of(VT_VARIANT, std::move(items)));
}

// Seven items in a fixed order: a leading 0, device address, the server's mode and parity codes,
// retries, then AdjustToWord and OptimalUseFunction.
Variant TMBComMaster::MasterProps() {
  return Variant(SafeArray::Of(
      VT_VARIANT, {U8(0), I32(FDeviceAddres), Variant(MBModbusMode(FMode)),
                   Variant(MBModbusParity(FParity)), I32(FRetries), Variant(FAdjustToWord),
                   Variant(FOptimalUseFunction)}));
}

// Assigns before sending because MasterProps reads the fields themselves; both failure paths put
// the old value back so the object and the master keep the same settings.
template <class T>
void TMBComMaster::SetMasterProp(T& field, T value) {
  std::lock_guard lock(FLock);
  const T old = field;
  field = value;
  // With no master, the value is only stored; it reaches the master through MasterProps at the
  // next Open.
  if (FMasterId == kNoID) return;
  std::shared_ptr<TBaseMaster> m = FFactory.GetMaster(FMasterId);
  if (!m) {
    field = old;
    throw TAssertionError("mi in TMBComMaster.SetMasterProps is nil");
  }
  try {
    m->SetProps(MasterProps());
  } catch (...) {
    // The master kept its settings; so does the object, and the client learns why.
    field = old;
    throw;
  }
}

// Properties.

std::string TMBComMaster::GetComPort() {
  std::lock_guard lock(FLock);
  return FCPort;
}
// Applies at the next open only: an open link keeps the port it was opened with.
void TMBComMaster::SetComPort(const std::string& value) {
  std::lock_guard lock(FLock);
  FCPort = value;
}
std::int32_t TMBComMaster::GetComSpeed() {
  std::lock_guard lock(FLock);
  return FCSpeed;
}
// Like ComPort, the speed applies at the next open.
void TMBComMaster::SetComSpeed(std::int32_t value) {
  std::lock_guard lock(FLock);
  FCSpeed = value;
}
bool TMBComMaster::GetConnected() {
  std::lock_guard lock(FLock);
  return FTransportId != kNoID;
}
// Opening an open link or closing a closed one does nothing. Open and Close run with FLock held
// here and raise OnChangeConnected under it, which keeps the FLock-then-FEvLock order.
void TMBComMaster::SetConnected(bool value) {
  std::lock_guard lock(FLock);
  if (value && FTransportId == kNoID) Open();
  else if (!value && FTransportId != kNoID) Close();
}
std::int32_t TMBComMaster::GetLinkType() {
  std::lock_guard lock(FLock);
  return FLinkType;
}
// Ignored without error while a link is open, so FLinkType changes only between links.
void TMBComMaster::SetLinkType(std::int32_t value) {
  std::lock_guard lock(FLock);
  if (FTransportId == kNoID) FLinkType = value;
}
std::int32_t TMBComMaster::GetMode() {
  std::lock_guard lock(FLock);
  return FMode;
}
void TMBComMaster::SetMode(std::int32_t value) { SetMasterProp(FMode, value); }
std::int32_t TMBComMaster::GetParity() {
  std::lock_guard lock(FLock);
  return FParity;
}
void TMBComMaster::SetParity(std::int32_t value) { SetMasterProp(FParity, value); }
std::int32_t TMBComMaster::GetDeviceAddres() {
  std::lock_guard lock(FLock);
  return FDeviceAddres;
}
void TMBComMaster::SetDeviceAddres(std::int32_t value) {
  // The master keeps the low 8 bits: 256 would become the broadcast address 0, to which no
  // device answers while every request reports success.
  if (value < 0 || value > 255)
    throw automation::AutomationError("DeviceAddres " + std::to_string(value) +
                                      " is outside 0..255");
  SetMasterProp(FDeviceAddres, value);
}
std::int32_t TMBComMaster::GetRetries() {
  std::lock_guard lock(FLock);
  return FRetries;
}
void TMBComMaster::SetRetries(std::int32_t value) { SetMasterProp(FRetries, value); }
bool TMBComMaster::GetOptimalUseFunction() {
  std::lock_guard lock(FLock);
  return FOptimalUseFunction;
}
void TMBComMaster::SetOptimalUseFunction(bool value) { SetMasterProp(FOptimalUseFunction, value); }
bool TMBComMaster::GetAdjustToWord() {
  std::lock_guard lock(FLock);
  return FAdjustToWord;
}
void TMBComMaster::SetAdjustToWord(bool value) { SetMasterProp(FAdjustToWord, value); }

std::int32_t TMBComMaster::GetAnswerDelay() {
  std::lock_guard lock(FLock);
  return FAnswerDelay;
}
// Stored first, then the whole transport array is pushed to a live transport; if SetProps throws,
// the stored value is not put back.
void TMBComMaster::SetAnswerDelay(std::int32_t value) {
  std::lock_guard lock(FLock);
  FAnswerDelay = value;
  if (FTransportId == kNoID) return;
  std::shared_ptr<TBaseTransport> tr = FFactory.GetTransport(FTransportId);
  if (!tr) throw TAssertionError("ti in TMBComMaster.SetTransportProps is nil");
  tr->SetProps(TransportProps());
}
std::int32_t TMBComMaster::GetInterByte() {
  std::lock_guard lock(FLock);
  return FInterByte;
}
// Same path as SetAnswerDelay; TransportProps casts the value to uint32, so -1 would be sent as
// 4294967295.
void TMBComMaster::SetInterByte(std::int32_t value) {
  std::lock_guard lock(FLock);
  FInterByte = value;
  if (FTransportId == kNoID) return;
  std::shared_ptr<TBaseTransport> tr = FFactory.GetTransport(FTransportId);
  if (!tr) throw TAssertionError("ti in TMBComMaster.SetTransportProps is nil");
  tr->SetProps(TransportProps());
}

// Opening and closing.

void TMBComMaster::Open() {
  // The link is named from the properties now; the open link keeps that name until it closes.
  FOpenPort = FCPort;
  FOpenSpeed = FCSpeed;
  FOpenLinkType = FLinkType;
  // Built after the snapshot, so the transport array names the port, speed and type just copied.
  const Variant props = TransportProps();
  std::int32_t transportId = kNoID;
  try {
    // Shares an open link of the same port or opens it here; only this object's call waits.
    transportId = FFactory.CreateTransportInplace(props);
  } catch (...) {
    // The client learns of the failure both from the rethrown error and from
    // OnChangeConnected(false).
    RaiseChangeConnected(false);
    throw;
  }
  // The factory returned no id without throwing, so the open fails quietly and only the event
  // tells the client.
  if (transportId == kNoID) {
    RaiseChangeConnected(false);
    return;
  }
  // Set before the master is made, because the cleanup below releases FTransportId.
  FTransportId = transportId;
  try {
    std::weak_ptr<TMBComMaster> weak =
        std::static_pointer_cast<TMBComMaster>(shared_from_this());
    // The master calls back through a weak reference: it never keeps a released object alive.
    FMasterId = FFactory.CreateMaster(
        MasterProps(),
        [weak](const Variant& reply) {
          // Runs on the master's thread; once the object is gone, lock() fails and the reply is
          // dropped.
          if (auto self = weak.lock()) self->InvokeExchangeEvent(reply);
        },
        nullptr);
    std::shared_ptr<TBaseMaster> m = FFactory.GetMaster(FMasterId);
    if (!m) throw TAssertionError("mi in TMBComMaster.SetMasterProps is nil");
    // Binds the new master to the transport by id.
    m->SetTransportID(FTransportId);
  } catch (...) {
    // The master refused the settings (a negative Retries, say): the port is not kept by an
    // object that cannot use it.
    if (FMasterId != kNoID) FFactory.FreeMaster(FMasterId);
    FFactory.ReleaseTransport(FTransportId);
    FMasterId = kNoID;
    FTransportId = kNoID;
    RaiseChangeConnected(false);
    throw;
  }
  // Raised only once both ids are set and the master is bound.
  RaiseChangeConnected(true);
}

// Called only from SetConnected, with FLock held and a link open; the master is freed before its
// transport is released.
void TMBComMaster::Close() {
  FFactory.FreeMaster(FMasterId);
  FFactory.ReleaseTransport(FTransportId);
  FMasterId = kNoID;
  FTransportId = kNoID;
  RaiseChangeConnected(false);
}

// Events are skipped after release or when no sink is present. An error from the sink is logged at
// debug level and not passed on, so a failing handler cannot make SetConnected or Open fail.
void TMBComMaster::RaiseChangeConnected(bool connected) {
  std::lock_guard ev(FEvLock);
  if (FReleased || !HasSink()) return;
  try {
    Emit(typelib::kIMBComMasterEvents, "OnChangeConnected", "b", {Variant(connected)});
  } catch (const std::exception& e) {
    LogDebug(std::string("TMBComMaster.OnChangeConnected: ") + e.what());
  }
}

// Reads elements 1 to 5 of the reply as QID, MBAddr, FunNumber, the value (passed on unchanged)
// and Result; element 0 is not read. Any exception from reading the reply or emitting is only
// logged, since this runs on the master's thread with no caller to receive it.
void TMBComMaster::InvokeExchangeEvent(const Variant& reply) {
  std::lock_guard ev(FEvLock);
  if (FReleased || !HasSink()) return;
  try {
    const SafeArray& r = reply.Array();
    Emit(typelib::kIMBComMasterEvents, "OnExchange", "iiivi",
         {Variant(r.At(1).ToInt32()), Variant(r.At(2).ToInt32()), Variant(r.At(3).ToInt32()),
          r.At(4), Variant(r.At(5).ToInt32())});
  } catch (const std::exception& e) {
    LogDebug(std::string("TMBComMaster.InvokeExchangeEvent: ") + e.what());
  }
}

// FEvLock is released before FLock is taken, so the two locks are never held in the order FEvLock
// then FLock.
void TMBComMaster::OnRelease() {
  {
    // A reply being raised now finishes first; none is raised after this.
    std::lock_guard ev(FEvLock);
    FReleased = true;
  }
  std::lock_guard lock(FLock);
  if (std::shared_ptr<TBaseMaster> m = FFactory.GetMaster(FMasterId)) {
    // The factory frees the master later on its own thread; until then it calls nobody.
    m->RegCOMObjCallback(nullptr, nullptr);
    m->CancelAllTasks();
  }
  // Unlike Close, no OnChangeConnected is raised here; FReleased is already set.
  FFactory.ReleaseTransport(FTransportId);
  FFactory.FreeMaster(FMasterId);
  FTransportId = kNoID;
  FMasterId = kNoID;
}

// Requests.

void TMBComMaster::AddRequest(const Variant& request) {
  std::lock_guard lock(FLock);
  if (FTransportId == kNoID || FMasterId == kNoID) return;  // dropped: no reply will come
  // A live id with no master is an internal error and reaches the client as TAssertionError.
  std::shared_ptr<TBaseMaster> m = FFactory.GetMaster(FMasterId);
  if (!m) throw TAssertionError("mi in TMBComMaster.AddTask is nil");
  m->AddTask(request);
}

// Layout [mbExchange, qid, addr, fun, period, value]: here the address comes before the period,
// the reverse of the register and coil requests.
void TMBComMaster::Exchange(std::int32_t qid, std::int32_t addr, std::int32_t fun, std::int32_t,
                            std::int32_t period, std::int32_t, const Variant& value) {
  // The attempts are the object's Retries property; the call's own count is not used.
  AddRequest(Request(mbExchange, {I32(qid), I32(addr), I32(fun), I32(period), Normalised(value)}));
}

// Cancels every task queued on the master, if the factory still has one; nothing is sent to the
// device.
void TMBComMaster::FreeAllTasks() {
  std::lock_guard lock(FLock);
  if (std::shared_ptr<TBaseMaster> m = FFactory.GetMaster(FMasterId)) m->CancelAllTasks();
}

void TMBComMaster::FreeTask(std::int32_t qid) {
  std::lock_guard lock(FLock);
  if (std::shared_ptr<TBaseMaster> m = FFactory.GetMaster(FMasterId)) m->CancelTask(qid);
}

// Shared by ReadInputRegs and ReadHoldRegs, which differ only in callType; the layout is
// [callType, qid, period, addr, dataType, count].
void TMBComMaster::ReadRegs(std::int32_t callType, std::int32_t qid, std::int32_t period,
                            std::int32_t addr, const Variant& dataType, std::int32_t count) {
  AddRequest(Request(callType,
                     {I32(qid), I32(period), I32(addr), Normalised(dataType), I32(count)}));
}

// Shared by WriteHoldRegs and WriteHoldBins; the layout is [callType, qid, period, addr, value].
void TMBComMaster::WriteValue(std::int32_t callType, std::int32_t qid, std::int32_t period,
                              std::int32_t addr, const Variant& value) {
  AddRequest(Request(callType, {I32(qid), I32(period), I32(addr), Normalised(value)}));
}

// Shared by ReadInputBins and ReadHoldBins; the layout is [callType, qid, period, addr, count].
void TMBComMaster::ReadBins(std::int32_t callType, std::int32_t qid, std::int32_t period,
                            std::int32_t addr, std::int32_t count) {
  AddRequest(Request(callType, {I32(qid), I32(period), I32(addr), I32(count)}));
}

void TMBComMaster::GetDeviceName(std::int32_t qid) { AddRequest(Request(mbGetDevName, {I32(qid)})); }

// Sends [mbDiagnostics, qid, 0, 0, 0xAAAA]; ResetDeviceCOMOption differs only in the third field
// (1) and the 16-bit data word (0xFF00).
void TMBComMaster::TestDevice(std::int32_t qid) {
  AddRequest(Request(mbDiagnostics, {I32(qid), I32(0), I32(0), Variant(std::uint16_t{0xAAAA})}));
}

void TMBComMaster::ResetDeviceCOMOption(std::int32_t qid) {
  AddRequest(Request(mbDiagnostics, {I32(qid), I32(0), I32(1), Variant(std::uint16_t{0xFF00})}));
}

void TMBComMaster::ReadTimeArch(std::int32_t qid, std::int32_t archNum, std::int32_t archCount,
                                std::int32_t year, std::int32_t month, std::int32_t day,
                                std::int32_t hour, std::int32_t min, std::int32_t sek,
                                const Variant& dataType) {
  // Ten fields follow the call type: qid, archive number and count, the date and time as separate
  // integers from year to second, then the data type.
  AddRequest(Request(mbReadTimeArch, {I32(qid), I32(archNum), I32(archCount), I32(year),
                                      I32(month), I32(day), I32(hour), I32(min), I32(sek),
                                      Normalised(dataType)}));
}

void TMBComMaster::ReadIndexArch(std::int32_t qid, std::int32_t archNum, std::int32_t archCount,
                                 std::int32_t index, const Variant& dataType) {
  AddRequest(Request(mbReadIndexArch, {I32(qid), I32(archNum), I32(archCount), I32(index),
                                       Normalised(dataType)}));
}

void TMBComMaster::ReadStatus(std::int32_t qid, std::int32_t period) {
  AddRequest(Request(mbReadStatus, {I32(qid), I32(period)}));
}

// The bus.

std::vector<MethodDef> TMBComMaster::Methods() {
  using typelib::kIMBComMaster;
  // Every handler captures this raw pointer, so the method table must not be used after the object
  // is gone.
  TMBComMaster* self = this;
  // Wraps a body that needs only the arguments into an IMBComMaster MethodDef that ignores the
  // call context. In this table, arguments typed s are read with ToString, i with ToInt32 and b
  // with ToBool, and v arguments are passed as they are.
  auto m = [](const char* name, const char* in, const char* out, std::vector<std::string> inNames,
              std::vector<std::string> outNames, std::function<Args(Args&)> body) {
    return MethodDef{kIMBComMaster, name, in, out, std::move(inNames), std::move(outNames),
                     [body = std::move(body)](CallContext&, Args& a) { return body(a); }};
  };
  // Converts argument k with ToInt32, where k is the argument's position in the in string and the
  // names list.
  auto i = [](Args& a, std::size_t k) { return a[k].ToInt32(); };
  return {
      m("GetComPort", "", "s", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetComPort())}; }),
      m("SetComPort", "s", "", {"Value"}, {}, [self](Args& a) { self->SetComPort(a[0].ToString()); return Args{}; }),
      m("GetComSpeed", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetComSpeed())}; }),
      m("SetComSpeed", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetComSpeed(i(a, 0)); return Args{}; }),
      m("GetConnected", "", "b", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetConnected())}; }),
      m("SetConnected", "b", "", {"Value"}, {}, [self](Args& a) { self->SetConnected(a[0].ToBool()); return Args{}; }),
      m("GetLinkType", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetLinkType())}; }),
      m("SetLinkType", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetLinkType(i(a, 0)); return Args{}; }),
      m("GetMode", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetMode())}; }),
      m("SetMode", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetMode(i(a, 0)); return Args{}; }),
      m("GetParity", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetParity())}; }),
      m("SetParity", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetParity(i(a, 0)); return Args{}; }),
      m("Exchange", "iiiiiiv", "", {"QID", "MBAddr", "FunNumber", "Retries", "Period", "Before", "Value"}, {},
        [self, i](Args& a) {
          // Arguments follow the names list, so a[3] is Retries and a[4] is Period.
          self->Exchange(i(a, 0), i(a, 1), i(a, 2), i(a, 3), i(a, 4), i(a, 5), a[6]);
          return Args{};
        }),
      m("FreeAllTasks", "", "", {}, {}, [self](Args&) { self->FreeAllTasks(); return Args{}; }),
      m("FreeTask", "i", "", {"QID"}, {}, [self, i](Args& a) { self->FreeTask(i(a, 0)); return Args{}; }),
      m("GetDeviceAddres", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetDeviceAddres())}; }),
      m("SetDeviceAddres", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetDeviceAddres(i(a, 0)); return Args{}; }),
      m("GetRetries", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetRetries())}; }),
      m("SetRetries", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetRetries(i(a, 0)); return Args{}; }),
      m("GetAnswerDelay", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetAnswerDelay())}; }),
      m("SetAnswerDelay", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetAnswerDelay(i(a, 0)); return Args{}; }),
      m("ReadInputRegs", "iiivi", "", {"QID", "Period", "RegAddres", "DataType", "DataCount"}, {},
        [self, i](Args& a) { self->ReadRegs(mbReadInputRegs, i(a, 0), i(a, 1), i(a, 2), a[3], i(a, 4)); return Args{}; }),
      m("ReadHoldRegs", "iiivi", "", {"QID", "Period", "RegAddres", "DataType", "DataCount"}, {},
        [self, i](Args& a) { self->ReadRegs(mbReadHoldRegs, i(a, 0), i(a, 1), i(a, 2), a[3], i(a, 4)); return Args{}; }),
      m("WriteHoldRegs", "iiiv", "", {"QID", "Period", "RegAddres", "Value"}, {},
        [self, i](Args& a) { self->WriteValue(mbWriteHoldRegs, i(a, 0), i(a, 1), i(a, 2), a[3]); return Args{}; }),
      m("GetOptimalUseFunction", "", "b", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetOptimalUseFunction())}; }),
      m("SetOptimalUseFunction", "b", "", {"Value"}, {}, [self](Args& a) { self->SetOptimalUseFunction(a[0].ToBool()); return Args{}; }),
      m("GetDeviceName", "i", "", {"QID"}, {}, [self, i](Args& a) { self->GetDeviceName(i(a, 0)); return Args{}; }),
      m("TestDevice", "i", "", {"QID"}, {}, [self, i](Args& a) { self->TestDevice(i(a, 0)); return Args{}; }),
      m("ReadInputBins", "iiii", "", {"QID", "Period", "BinAddres", "DataCount"}, {},
        [self, i](Args& a) { self->ReadBins(mbReadInputCoils, i(a, 0), i(a, 1), i(a, 2), i(a, 3)); return Args{}; }),
      m("ReadHoldBins", "iiii", "", {"QID", "Period", "BinAddres", "DataCount"}, {},
        [self, i](Args& a) { self->ReadBins(mbReadHoldCoils, i(a, 0), i(a, 1), i(a, 2), i(a, 3)); return Args{}; }),
      m("WriteHoldBins", "iiiv", "", {"QID", "Period", "BinAddres", "Value"}, {},
        [self, i](Args& a) { self->WriteValue(mbWriteHoldCoils, i(a, 0), i(a, 1), i(a, 2), a[3]); return Args{}; }),
      m("GetAdjustToWord", "", "b", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetAdjustToWord())}; }),
      m("SetAdjustToWord", "b", "", {"Value"}, {}, [self](Args& a) { self->SetAdjustToWord(a[0].ToBool()); return Args{}; }),
      m("GetInterByte", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetInterByte())}; }),
      m("SetInterByte", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetInterByte(i(a, 0)); return Args{}; }),
      m("ResetDeviceCOMOption", "i", "", {"QID"}, {}, [self, i](Args& a) { self->ResetDeviceCOMOption(i(a, 0)); return Args{}; }),
      m("ReadTimeArch", "iiiiiiiiiv", "",
        {"QID", "ArchNum", "ArchCount", "Year", "Month", "Day", "Hour", "Min", "Sek", "DataType"}, {},
        [self, i](Args& a) {
          // a[3] to a[8] are Year to Sek, and a[9], the data type, stays a variant.
          self->ReadTimeArch(i(a, 0), i(a, 1), i(a, 2), i(a, 3), i(a, 4), i(a, 5), i(a, 6), i(a, 7),
                             i(a, 8), a[9]);
          return Args{};
        }),
      m("ReadIndexArch", "iiiiv", "", {"QID", "ArchNum", "ArchCount", "Index", "DataType"}, {},
        [self, i](Args& a) { self->ReadIndexArch(i(a, 0), i(a, 1), i(a, 2), i(a, 3), a[4]); return Args{}; }),
      m("ReadStatus", "ii", "", {"QID", "Period"}, {},
        [self, i](Args& a) { self->ReadStatus(i(a, 0), i(a, 1)); return Args{}; }),
  };
}

// The names and the type strings "b" and "iiivi" must match what RaiseChangeConnected and
// InvokeExchangeEvent pass to Emit.
std::vector<SignalDef> TMBComMaster::Signals() {
  using typelib::kIMBComMasterEvents;
  return {{kIMBComMasterEvents, "OnChangeConnected", "b", {"Connected"}},
          {kIMBComMasterEvents, "OnExchange", "iiivi", {"QID", "MBAddr", "FunNumber", "Value", "Result"}}};
}

// The factory is captured by reference for every object the server creates, so it must outlive the
// registration.
void RegisterMBComMasterClass(automation::AutomationServer& server, TServerFactory& factory) {
  server.RegisterClass(typelib::kMBComMasterClass,
                       [&factory](const CallContext&) { return TMBComMaster::Create(factory); });
}

}  // namespace tarvo

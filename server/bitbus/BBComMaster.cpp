/*
 * Implements the automation object for a BitBus master. Property setters store the link settings,
 * and connecting and releasing go through the shared TBBComFactory. Each request method checks its
 * arguments, builds a frame with TBBExchange and queues a TChanTask on the object's channel.
 * Results return through TaskDone, which turns a TBBOutcome into the matching event, and
 * connection changes return through RaiseChangeConnected. FLock guards the settings, FBusy and
 * FChan; FEvLock with FReleased orders events against release. Methods and Signals publish the
 * call and event tables to the automation server.
 */
#include "server/bitbus/BBComMaster.h"

#include "platform/serial/PortName.h"
#include "server/core/LogKeeper.h"
#include "server/typelib/TypeLib.h"

namespace tarvo::bitbus {

using automation::Args;
using automation::AutomationError;
using automation::CallContext;
using automation::MethodDef;
using automation::SignalDef;

namespace {

// Only the Betweens values 0 and 1 are accepted; anything else throws before a frame is built.
void CheckBetweens(std::int32_t v) {
  if (v != bbcSmallBetween && v != bbcBigBetween)
    throw AutomationError("Betweens " + std::to_string(v) +
                          " is neither 0 (bbcSmallBetween) nor 1 (bbcBigBetween)");
}

// The bytes of a Variant array; each element must be a byte value.
Bytes ByteArray(const Variant& v, const char* what) {
  // Only a one-dimensional array is accepted. Each item goes through ToInt64 and must lie in
  // 0..255, so an item of 256 or -1 throws.
  if (!v.IsArray() || v.Dims() != 1)
    throw AutomationError(std::string(what) + " must be a one-dimensional array of bytes");
  Bytes out;
  for (const Variant& item : v.Array().Items()) {
    const std::int64_t b = item.ToInt64();
    if (b < 0 || b > 255)
      throw AutomationError(std::string(what) + " holds " + std::to_string(b) + ", not a byte");
    out.push_back(static_cast<std::uint8_t>(b));
  }
  return out;
}

// Wraps the bytes as a typed UI1 array, one element per byte, for use as an event argument.
Variant BytesValue(const Bytes& b) {
  std::vector<Variant> items;
  items.reserve(b.size());
  for (std::uint8_t x : b) items.emplace_back(x);
  return Variant(SafeArray::Of(VT_UI1, std::move(items)));
}

// Gives the byte size of a scalar DataType element. Any type outside the listed integer types
// counts as 4.
int ScalarBytes(VarType vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: return 2;
    case VT_I4: case VT_UI4: return 4;
    default: return 4;
  }
}

}  // namespace

// Objects must be owned by a shared_ptr, because Queue, SetConnected and OnRelease call
// shared_from_this.
std::shared_ptr<TBBComMaster> TBBComMaster::Create(TBBComFactory& factory) {
  return std::make_shared<TBBComMaster>(factory);
}

TBBComMaster::TBBComMaster(TBBComFactory& factory) : FFactory(factory) {}

// Counts the bytes an archive read must request. A scalar counts its own size and a
// multi-dimensional array counts 4. A one-dimensional array sums its items, using each item's own
// type when the elements are VT_VARIANT and the array's element type otherwise; nested arrays
// count 4. For example, a VT_VARIANT array of an I2, a UI1 and an array gives 2+1+4 = 7.
int TBBComMaster::DataTypeBytes(const Variant& dataType) {
  if (!dataType.IsArray()) return ScalarBytes(dataType.vt());
  const SafeArray& a = dataType.Array();
  if (a.Dims() != 1) return 4;
  int n = 0;
  for (const Variant& item : a.Items())
    n += item.IsArray() ? 4 : ScalarBytes(a.ElemVt() == VT_VARIANT ? item.vt() : a.ElemVt());
  return n;
}

// Properties.

std::string TBBComMaster::GetComPort() {
  std::lock_guard l(FLock);
  return FCPort;
}
void TBBComMaster::SetComPort(const std::string& v) {
  std::lock_guard l(FLock);
  // While a connect or release is pending or a channel is held, the new value is silently ignored.
  // Port, speed and link type take effect only on the next connect.
  if (!FBusy && !FChan) FCPort = v;
}
std::int32_t TBBComMaster::GetComSpeed() {
  std::lock_guard l(FLock);
  return FCSpeed;
}
void TBBComMaster::SetComSpeed(std::int32_t v) {
  std::lock_guard l(FLock);
  if (!FBusy && !FChan) FCSpeed = v;
}
bool TBBComMaster::GetConnected() {
  std::lock_guard l(FLock);
  return FChan != nullptr;
}
// While FBusy is set, a request is already queued and this call does nothing. Here FBusy is set,
// and the factory clears it after the request has run. Asking for the state the object already has
// also does nothing.
void TBBComMaster::SetConnected(bool v) {
  std::lock_guard l(FLock);
  if (FBusy) return;
  auto self = std::static_pointer_cast<TBBComMaster>(shared_from_this());
  if (v && !FChan) {
    FBusy = true;
    // The port and speed are copied into the queued request, so later property changes do not
    // alter this connect.
    FFactory.GetChan(self, FCPort, FCSpeed, static_cast<BBLinkType>(FLinkType));
  } else if (!v && FChan) {
    FBusy = true;
    FFactory.ReleaseChan(self);
  }
}
std::int32_t TBBComMaster::GetLinkType() {
  std::lock_guard l(FLock);
  return FLinkType;
}
void TBBComMaster::SetLinkType(std::int32_t v) {
  if (v < bbcRS232 || v > bbcRS485)
    throw AutomationError("LinkType " + std::to_string(v) + " is none of 0 (bbcRS232), 1 (bbcRS422), 2 (bbcRS485)");
  std::lock_guard l(FLock);
  if (!FBusy && !FChan) FLinkType = v;
}
std::uint8_t TBBComMaster::GetBBAddress() {
  std::lock_guard l(FLock);
  return FBBAddress;
}
void TBBComMaster::SetBBAddress(std::int32_t v) {
  // The address is held as one byte, so values outside 0..255 are refused rather than truncated.
  if (v < 0 || v > 255) throw AutomationError("BBAddress " + std::to_string(v) + " is outside 0..255");
  std::lock_guard l(FLock);
  FBBAddress = static_cast<std::uint8_t>(v);
}
std::int32_t TBBComMaster::GetBefore() {
  std::lock_guard l(FLock);
  return FBefore;
}
void TBBComMaster::SetBefore(std::int32_t v) {
  std::lock_guard l(FLock);
  FBefore = v;
}
std::int32_t TBBComMaster::GetRetries() {
  std::lock_guard l(FLock);
  return FRetries;
}
void TBBComMaster::SetRetries(std::int32_t v) {
  std::lock_guard l(FLock);
  FRetries = v;
}
std::int32_t TBBComMaster::GetBetween() {
  std::lock_guard l(FLock);
  return FBetween;
}
void TBBComMaster::SetBetween(std::int32_t v) {
  std::lock_guard l(FLock);
  FBetween = v;
}
std::int32_t TBBComMaster::GetBetweens() {
  std::lock_guard l(FLock);
  return FBetweenS;
}
void TBBComMaster::SetBetweens(std::int32_t v) {
  CheckBetweens(v);
  std::lock_guard l(FLock);
  FBetweenS = v;
}

// Requests.

void TBBComMaster::Queue(TChanTaskType tt, const TBBCallSettings& s, Bytes frame) {
  // Holding FLock keeps FChan from being taken away between the check and AddTask.
  std::lock_guard l(FLock);
  if (FBusy || !FChan) return;  // dropped: no event will come
  auto t = std::make_unique<TChanTask>();
  // Int keeps the object alive while the task waits on the channel. Owner is the raw pointer that
  // FreeTask and FreeAllTasks pass to pick out this object's tasks.
  t->Int = std::static_pointer_cast<TBBComMaster>(shared_from_this());
  t->Owner = this;
  t->TT = tt;
  t->QID = s.QID;
  t->BBAddr = s.BBAddr;
  t->ParMemAddr = s.Addr;
  t->Retries = s.Retries;
  t->Period = s.Period;
  t->Before = s.Before;
  t->Between = s.Between;
  t->Betweens = static_cast<BBBetweens>(s.Betweens);
  t->Frame = std::move(frame);
  FChan->AddTask(std::move(t));
}

// Turns a frame builder's BBRequestError into an AutomationError, so a bad address or value
// reaches the bus caller as a call error and nothing is queued.
template <class F>
Bytes Framed(F build) {
  try {
    return build();
  } catch (const BBRequestError& e) {
    throw AutomationError(e.what());
  }
}

void TBBComMaster::ReadInt(const TBBCallSettings& s) {
  // Betweens is checked before the frame is built, so a bad value throws even when the object is
  // not connected.
  CheckBetweens(s.Betweens);
  Queue(ctReadInt, s, Framed([&] { return TBBExchange::FormReadIntQuery(s.Addr); }));
}
void TBBComMaster::ReadFloat(const TBBCallSettings& s) {
  CheckBetweens(s.Betweens);
  Queue(ctReadFloat, s, Framed([&] { return TBBExchange::FormReadFloatQuery(s.Addr); }));
}
void TBBComMaster::ReadStr(const TBBCallSettings& s) {
  CheckBetweens(s.Betweens);
  Queue(ctReadStr, s, Framed([&] { return TBBExchange::FormReadStrQuery(s.Addr); }));
}
void TBBComMaster::ReadMem(const TBBCallSettings& s, std::int32_t memLength) {
  CheckBetweens(s.Betweens);
  // The address is cast to unsigned, so a negative bus argument becomes a large memory address.
  Queue(ctReadMem, s, Framed([&] {
          return TBBExchange::FormReadMemQuery(static_cast<std::uint32_t>(s.Addr), memLength);
        }));
}
void TBBComMaster::WriteInt(const TBBCallSettings& s, std::int32_t value) {
  CheckBetweens(s.Betweens);
  Queue(ctWriteInt, s, Framed([&] { return TBBExchange::FormWriteIntQuery(s.Addr, value); }));
}
void TBBComMaster::WriteFloat(const TBBCallSettings& s, double value) {
  CheckBetweens(s.Betweens);
  Queue(ctWriteFloat, s, Framed([&] { return TBBExchange::FormWriteFloatQuery(s.Addr, value); }));
}
void TBBComMaster::WriteStr(const TBBCallSettings& s, const std::string& value) {
  CheckBetweens(s.Betweens);
  Queue(ctWriteStr, s, Framed([&] { return TBBExchange::FormWriteStrQuery(s.Addr, value); }));
}
void TBBComMaster::WriteMem(const TBBCallSettings& s, const Variant& value) {
  CheckBetweens(s.Betweens);
  // The byte array is checked before framing and outside FLock, so a bad element throws and
  // nothing is queued.
  const Bytes data = ByteArray(value, "Value");
  Queue(ctWriteMem, s, Framed([&] {
          return TBBExchange::FormWriteMemQuery(static_cast<std::uint32_t>(s.Addr), data);
        }));
}
void TBBComMaster::Run(const TBBCallSettings& s) {
  CheckBetweens(s.Betweens);
  Queue(ctRun, s, Framed([&] { return TBBExchange::FormRunQuery(s.Addr); }));
}

// Builds settings for calls that take no per-call link arguments. They come from the object's
// properties, with address 0 and the given query id and period.
TBBCallSettings TBBComMaster::ObjectSettings(std::int32_t qid, std::int32_t period) {
  std::lock_guard l(FLock);
  TBBCallSettings s;
  s.QID = qid;
  s.BBAddr = FBBAddress;
  s.Addr = 0;
  s.Retries = FRetries;
  s.Period = period;
  s.Before = FBefore;
  s.Between = FBetween;
  s.Betweens = FBetweenS;
  return s;
}

void TBBComMaster::Exchange(std::int32_t qid, std::int32_t period, const Variant& value) {
  const Bytes data = ByteArray(value, "AValue");
  Queue(ctExchange, ObjectSettings(qid, period), Framed([&] { return TBBExchange::FormExchange(data); }));
}

// Sends the two bytes 0x45, 0x00 and records them together as address 0x4500 in the task.
void TBBComMaster::Init(std::int32_t qid) {
  TBBCallSettings s = ObjectSettings(qid, 0);
  s.Addr = 0x4500;
  Queue(ctExchange, s, TBBExchange::FormExchange({0x45, 0x00}));
}

void TBBComMaster::ReadArchiv(std::int32_t qid, std::int32_t bank, std::uint32_t address,
                              const Variant& dataType) {
  // An empty DataType array gives 0 bytes and is refused.
  const int n = DataTypeBytes(dataType);
  if (n <= 0) throw AutomationError("DataType counts no bytes: nothing to read");
  // The body is a bank byte (0x18 for a nonzero bank, else 0x08), then the low 16 bits of the
  // address high byte first, then n bytes of 0x20 and a closing 0x00. For example, bank 1, address
  // 0x1234 and DataType I2 give 18 12 34 20 20 00.
  Bytes body = {static_cast<std::uint8_t>(bank != 0 ? 0x18 : 0x08),
                static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
  body.insert(body.end(), static_cast<std::size_t>(n), 0x20);
  body.push_back(0x00);
  Queue(ctExchange, ObjectSettings(qid, 0), Framed([&] { return TBBExchange::FormExchange(body); }));
}

// Tasks are picked by this object and the query id; without a channel there is nothing queued to
// free.
void TBBComMaster::FreeTask(std::int32_t qid) {
  std::lock_guard l(FLock);
  if (FChan) FChan->FreeTask(this, qid);
}

void TBBComMaster::FreeAllTasks() {
  std::lock_guard l(FLock);
  if (FChan) FChan->FreeAllTasks(this);
}

// Events.

void TBBComMaster::RaiseChangeConnected(bool connected) {
  // Holding FEvLock across Emit makes OnRelease wait for an event in flight. Once FReleased is
  // set, or when there is no sink, the event is dropped. Emit errors are only logged.
  std::lock_guard ev(FEvLock);
  if (FReleased || !HasSink()) return;
  try {
    Emit(typelib::kIBBComMasterEvents, "OnChangeConnected", "b", {Variant(connected)});
  } catch (const std::exception& e) {
    LogDebug(std::string("TBBComMaster.OnChangeConnected: ") + e.what());
  }
}

void TBBComMaster::TaskDone(const TBBOutcome& o) {
  std::lock_guard ev(FEvLock);
  if (FReleased || !HasSink()) return;
  const bool ok = o.Result == bbcOK;
  // Each value is built lazily and read only when the result is bbcOK. A failed task reports 0,
  // 0.0, an empty string or Empty, without touching its value.
  auto i = [&] { return Variant(ok ? std::get<std::int32_t>(o.Value) : 0); };
  auto d = [&] { return Variant(ok ? std::get<double>(o.Value) : 0.0); };
  auto s = [&] { return Variant(ok ? std::get<std::string>(o.Value) : std::string()); };
  auto b = [&] { return ok ? BytesValue(std::get<Bytes>(o.Value)) : Variant(); };
  // These are the arguments the task events share: query id, bus address, parameter or memory
  // address, and the result code as int32.
  const Variant q(o.QID), a(o.BBAddr), p(o.ParMemAddr), r(static_cast<std::int32_t>(o.Result));
  const char* E = typelib::kIBBComMasterEvents;
  try {
    switch (o.TT) {
      case ctReadInt: Emit(E, "OnReadInt", "iiiii", {q, a, p, i(), r}); break;
      case ctWriteInt: Emit(E, "OnWriteInt", "iiiii", {q, a, p, i(), r}); break;
      case ctReadFloat: Emit(E, "OnReadFloat", "iiidi", {q, a, p, d(), r}); break;
      case ctWriteFloat: Emit(E, "OnWriteFloat", "iiidi", {q, a, p, d(), r}); break;
      case ctReadStr: Emit(E, "OnReadStr", "iiisi", {q, a, p, s(), r}); break;
      case ctWriteStr: Emit(E, "OnWriteStr", "iiisi", {q, a, p, s(), r}); break;
      case ctReadMem: Emit(E, "OnReadMem", "iiivi", {q, a, p, b(), r}); break;
      case ctWriteMem: Emit(E, "OnWriteMem", "iiivi", {q, a, p, b(), r}); break;
      // ctInit reports through OnRun, which carries no value argument.
      case ctRun: case ctInit: Emit(E, "OnRun", "iiii", {q, a, p, r}); break;
      // OnExchange carries only the query id, the reply bytes and the result.
      case ctExchange: Emit(E, "OnExchange", "ivi", {q, b(), r}); break;
    }
  } catch (const std::exception& e) {
    // A failing emit is logged so the error does not leave TaskDone.
    LogDebug(std::string("TBBComMaster.TaskDone: ") + e.what());
  }
}

void TBBComMaster::OnRelease() {
  {
    std::lock_guard ev(FEvLock);  // an event being raised finishes first; none after this
    FReleased = true;
  }
  // Queued tasks are freed while FLock keeps FChan steady. The channel itself goes back through
  // the factory.
  std::lock_guard l(FLock);
  if (FChan) FChan->FreeAllTasks(this, true);
  // The factory's queue keeps the order: a connect still under way is done first, and this
  // gives back whatever channel the object holds then.
  FFactory.FreeChan(std::static_pointer_cast<TBBComMaster>(shared_from_this()));
}

// The bus.

std::vector<MethodDef> TBBComMaster::Methods() {
  using typelib::kIBBComMaster;
  // The bodies capture this raw pointer, so the table must not outlive the object. Each in or out
  // string has one letter per argument and matches its name list; ReadMem has nine letters for the
  // eight shared names plus MemLength.
  TBBComMaster* self = this;
  auto m = [](const char* name, const char* in, const char* out, std::vector<std::string> inNames,
              std::vector<std::string> outNames, std::function<Args(Args&)> body) {
    return MethodDef{kIBBComMaster, name, in, out, std::move(inNames), std::move(outNames),
                     [body = std::move(body)](CallContext&, Args& a) { return body(a); }};
  };
  // Converts argument k with ToInt32, so bus values of other numeric types are converted rather
  // than refused.
  auto i = [](Args& a, std::size_t k) { return a[k].ToInt32(); };
  // The first eight arguments of every request map to the settings in this fixed order. par, mem
  // and run differ only in the name of the third argument.
  auto settings = [i](Args& a) {
    TBBCallSettings s;
    s.QID = i(a, 0);
    s.BBAddr = i(a, 1);
    s.Addr = i(a, 2);
    s.Retries = i(a, 3);
    s.Period = i(a, 4);
    s.Before = i(a, 5);
    s.Between = i(a, 6);
    s.Betweens = i(a, 7);
    return s;
  };
  const std::vector<std::string> par = {"QID", "BBAddr", "ParAddr", "Retries", "Period", "Before", "Between", "Betweens"};
  const std::vector<std::string> mem = {"QID", "BBAddr", "MemAddr", "Retries", "Period", "Before", "Between", "Betweens"};
  const std::vector<std::string> run = {"QID", "BBAddr", "RunAddr", "Retries", "Period", "Before", "Between", "Betweens"};
  // Takes the list by value and returns it with one more name, so par and mem stay unchanged for
  // the other entries.
  auto plus = [](std::vector<std::string> v, const char* name) {
    v.push_back(name);
    return v;
  };
  return {
      m("GetComPort", "", "s", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetComPort())}; }),
      m("SetComPort", "s", "", {"Value"}, {}, [self](Args& a) { self->SetComPort(a[0].ToString()); return Args{}; }),
      m("GetComSpeed", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetComSpeed())}; }),
      m("SetComSpeed", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetComSpeed(i(a, 0)); return Args{}; }),
      m("GetConnected", "", "b", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetConnected())}; }),
      m("SetConnected", "b", "", {"Value"}, {}, [self](Args& a) { self->SetConnected(a[0].ToBool()); return Args{}; }),
      m("FreeAllTasks", "", "", {}, {}, [self](Args&) { self->FreeAllTasks(); return Args{}; }),
      m("FreeTask", "i", "", {"QID"}, {}, [self, i](Args& a) { self->FreeTask(i(a, 0)); return Args{}; }),
      m("GetLinkType", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetLinkType())}; }),
      m("SetLinkType", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetLinkType(i(a, 0)); return Args{}; }),
      m("ReadInt", "iiiiiiii", "", par, {}, [self, settings](Args& a) { self->ReadInt(settings(a)); return Args{}; }),
      m("ReadFloat", "iiiiiiii", "", par, {}, [self, settings](Args& a) { self->ReadFloat(settings(a)); return Args{}; }),
      m("ReadStr", "iiiiiiii", "", par, {}, [self, settings](Args& a) { self->ReadStr(settings(a)); return Args{}; }),
      m("ReadMem", "iiiiiiiii", "", plus(mem, "MemLength"), {},
        [self, settings, i](Args& a) { self->ReadMem(settings(a), i(a, 8)); return Args{}; }),
      m("WriteInt", "iiiiiiiii", "", plus(par, "Value"), {},
        [self, settings, i](Args& a) { self->WriteInt(settings(a), i(a, 8)); return Args{}; }),
      m("WriteFloat", "iiiiiiiid", "", plus(par, "Value"), {},
        [self, settings](Args& a) { self->WriteFloat(settings(a), a[8].ToDouble()); return Args{}; }),
      m("WriteStr", "iiiiiiiis", "", plus(par, "Value"), {},
        [self, settings](Args& a) { self->WriteStr(settings(a), a[8].ToString()); return Args{}; }),
      m("WriteMem", "iiiiiiiiv", "", plus(mem, "Value"), {},
        [self, settings](Args& a) { self->WriteMem(settings(a), a[8]); return Args{}; }),
      m("Run", "iiiiiiii", "", run, {}, [self, settings](Args& a) { self->Run(settings(a)); return Args{}; }),
      m("GetBBAddress", "", "y", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetBBAddress())}; }),
      m("SetBBAddress", "y", "", {"Value"}, {}, [self, i](Args& a) { self->SetBBAddress(i(a, 0)); return Args{}; }),
      m("Init", "i", "", {"QID"}, {}, [self, i](Args& a) { self->Init(i(a, 0)); return Args{}; }),
      m("Exchange", "iiv", "", {"QID", "APeriod", "AValue"}, {},
        [self, i](Args& a) { self->Exchange(i(a, 0), i(a, 1), a[2]); return Args{}; }),
      m("ReadArchiv", "iiuv", "", {"QID", "Bank", "Address", "DataType"}, {},
        [self, i](Args& a) { self->ReadArchiv(i(a, 0), i(a, 1), a[2].ToUInt32(), a[3]); return Args{}; }),
      m("GetBefore", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetBefore())}; }),
      m("SetBefore", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetBefore(i(a, 0)); return Args{}; }),
      m("GetRetries", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetRetries())}; }),
      m("SetRetries", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetRetries(i(a, 0)); return Args{}; }),
      m("GetBetween", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetBetween())}; }),
      m("SetBetween", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetBetween(i(a, 0)); return Args{}; }),
      m("GetBetweens", "", "i", {}, {"Value"}, [self](Args&) { return Args{Variant(self->GetBetweens())}; }),
      m("SetBetweens", "i", "", {"Value"}, {}, [self, i](Args& a) { self->SetBetweens(i(a, 0)); return Args{}; }),
  };
}

// The event table; each signature and name list matches what TaskDone and RaiseChangeConnected
// pass to Emit.
std::vector<SignalDef> TBBComMaster::Signals() {
  const char* E = typelib::kIBBComMasterEvents;
  const std::vector<std::string> par = {"QID", "BBAddr", "ParAddr", "Value", "Result"};
  const std::vector<std::string> mem = {"QID", "BBAddr", "MemAddr", "Value", "Result"};
  return {{E, "OnChangeConnected", "b", {"Connected"}},
          {E, "OnExchange", "ivi", {"QID", "Value", "Result"}},
          {E, "OnReadInt", "iiiii", par},
          {E, "OnReadFloat", "iiidi", par},
          {E, "OnReadStr", "iiisi", par},
          {E, "OnReadMem", "iiivi", mem},
          {E, "OnWriteInt", "iiiii", par},
          {E, "OnWriteFloat", "iiidi", par},
          {E, "OnWriteStr", "iiisi", par},
          {E, "OnWriteMem", "iiivi", mem},
          {E, "OnRun", "iiii", {"QID", "BBAddr", "RunAddr", "Result"}}};
}

// Each created object keeps a reference to factory, so the factory must outlive every object the
// server creates.
void RegisterBBComMasterClass(automation::AutomationServer& server, TBBComFactory& factory) {
  server.RegisterClass(typelib::kBBComMasterClass,
                       [&factory](const CallContext&) { return TBBComMaster::Create(factory); });
}

}  // namespace tarvo::bitbus

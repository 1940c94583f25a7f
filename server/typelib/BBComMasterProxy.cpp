/*
 * Client proxy of the server class BBComMaster. The constructor creates the remote object and,
 * given a handler, routes all eleven events to that one callback by name. Property accessors go
 * through the GetInt/SetInt helpers, which prefix Get or Set to the property name, or through
 * direct calls. Most task methods share Typed, which sends the eight ints of a Call followed by
 * any extra arguments.
 */
#include "server/typelib/BBComMasterProxy.h"

namespace tarvo::typelib {

using automation::Args;

BBComMasterProxy::BBComMasterProxy(automation::AutomationClient& client, EventHandler onEvent)
    : obj_(client.CreateObject(kBBComMasterClass)) {
  // Without a handler, no event is registered and Advise is skipped, so the client never
  // subscribes.
  if (!onEvent) return;
  // Each entry pairs an event with its argument type letters; for example, "iiidi" carries a
  // double in the fourth place, while "iiivi" carries a raw Variant there.
  const std::pair<const char*, const char*> events[] = {
      {"OnChangeConnected", "b"}, {"OnExchange", "ivi"},   {"OnReadInt", "iiiii"},
      {"OnReadFloat", "iiidi"},   {"OnReadStr", "iiisi"},  {"OnReadMem", "iiivi"},
      {"OnWriteInt", "iiiii"},    {"OnWriteFloat", "iiidi"}, {"OnWriteStr", "iiisi"},
      {"OnWriteMem", "iiivi"},    {"OnRun", "iiii"}};
  for (const auto& [name, sig] : events) {
    // The handler receives the event name as a std::string together with the raw Args, so it must
    // dispatch on the name and decode the arguments by the signature in this table.
    std::string n = name;
    obj_->OnEvent(kIBBComMasterEvents, name, sig, [onEvent, n](const Args& a) { onEvent(n, a); });
  }
  obj_->Advise();
}

// GetInt("Before") calls "GetBefore" with no arguments and reads one int.
std::int32_t BBComMasterProxy::GetInt(const char* name) {
  return obj_->Call(kIBBComMaster, std::string("Get") + name, "", {}, "i")[0].ToInt32();
}
void BBComMasterProxy::SetInt(const char* name, std::int32_t v) {
  obj_->Call(kIBBComMaster, std::string("Set") + name, "i", {Variant(v)}, "");
}

std::string BBComMasterProxy::GetComPort() {
  return obj_->Call(kIBBComMaster, "GetComPort", "", {}, "s")[0].ToString();
}
void BBComMasterProxy::SetComPort(const std::string& v) {
  obj_->Call(kIBBComMaster, "SetComPort", "s", {Variant(v)}, "");
}
std::int32_t BBComMasterProxy::GetComSpeed() { return GetInt("ComSpeed"); }
void BBComMasterProxy::SetComSpeed(std::int32_t v) { SetInt("ComSpeed", v); }
bool BBComMasterProxy::GetConnected() {
  return obj_->Call(kIBBComMaster, "GetConnected", "", {}, "b")[0].ToBool();
}
void BBComMasterProxy::SetConnected(bool v) {
  obj_->Call(kIBBComMaster, "SetConnected", "b", {Variant(v)}, "");
}
std::int32_t BBComMasterProxy::GetLinkType() { return GetInt("LinkType"); }
void BBComMasterProxy::SetLinkType(std::int32_t v) { SetInt("LinkType", v); }
std::int32_t BBComMasterProxy::GetBBAddress() {
  // BBAddress travels with the type letter "y" in both directions instead of "i", so it cannot use
  // GetInt/SetInt; the reply is still read with ToInt32.
  return obj_->Call(kIBBComMaster, "GetBBAddress", "", {}, "y")[0].ToInt32();
}
void BBComMasterProxy::SetBBAddress(std::int32_t v) {
  obj_->Call(kIBBComMaster, "SetBBAddress", "y", {Variant(v)}, "");
}
std::int32_t BBComMasterProxy::GetBefore() { return GetInt("Before"); }
void BBComMasterProxy::SetBefore(std::int32_t v) { SetInt("Before", v); }
std::int32_t BBComMasterProxy::GetRetries() { return GetInt("Retries"); }
void BBComMasterProxy::SetRetries(std::int32_t v) { SetInt("Retries", v); }
std::int32_t BBComMasterProxy::GetBetween() { return GetInt("Between"); }
void BBComMasterProxy::SetBetween(std::int32_t v) { SetInt("Between", v); }
std::int32_t BBComMasterProxy::GetBetweens() { return GetInt("Betweens"); }
void BBComMasterProxy::SetBetweens(std::int32_t v) { SetInt("Betweens", v); }

void BBComMasterProxy::Typed(const char* method, const char* sig, const Call& c, Args extra) {
  // The fixed prefix order is qid, bbAddr, addr, retries, period, before, between, betweens; every
  // signature passed to Typed must begin with these eight "i" letters.
  Args a = {Variant(c.qid),    Variant(c.bbAddr), Variant(c.addr),    Variant(c.retries),
            Variant(c.period), Variant(c.before), Variant(c.between), Variant(c.betweens)};
  // Extras go after the prefix. For example, WriteFloat sends eight ints and then one double,
  // matching "iiiiiiiid".
  a.insert(a.end(), extra.begin(), extra.end());
  obj_->Call(kIBBComMaster, method, sig, a, "");
}

void BBComMasterProxy::ReadInt(const Call& c) { Typed("ReadInt", "iiiiiiii", c); }
void BBComMasterProxy::ReadFloat(const Call& c) { Typed("ReadFloat", "iiiiiiii", c); }
void BBComMasterProxy::ReadStr(const Call& c) { Typed("ReadStr", "iiiiiiii", c); }
// ReadMem adds one int, the count n, giving nine "i" letters.
void BBComMasterProxy::ReadMem(const Call& c, std::int32_t n) {
  Typed("ReadMem", "iiiiiiiii", c, {Variant(n)});
}
void BBComMasterProxy::WriteInt(const Call& c, std::int32_t v) {
  Typed("WriteInt", "iiiiiiiii", c, {Variant(v)});
}
void BBComMasterProxy::WriteFloat(const Call& c, double v) {
  Typed("WriteFloat", "iiiiiiiid", c, {Variant(v)});
}
void BBComMasterProxy::WriteStr(const Call& c, const std::string& v) {
  Typed("WriteStr", "iiiiiiiis", c, {Variant(v)});
}
void BBComMasterProxy::WriteMem(const Call& c, const Variant& bytes) {
  Typed("WriteMem", "iiiiiiiiv", c, {bytes});
}
void BBComMasterProxy::Run(const Call& c) { Typed("Run", "iiiiiiii", c); }
void BBComMasterProxy::Init(std::int32_t qid) {
  obj_->Call(kIBBComMaster, "Init", "i", {Variant(qid)}, "");
}
// Exchange and ReadArchiv do not use a Call prefix; their short argument lists are built directly.
void BBComMasterProxy::Exchange(std::int32_t qid, std::int32_t period, const Variant& bytes) {
  obj_->Call(kIBBComMaster, "Exchange", "iiv", {Variant(qid), Variant(period), bytes}, "");
}
void BBComMasterProxy::ReadArchiv(std::int32_t qid, std::int32_t bank, std::uint32_t address,
                                  const Variant& dataType) {
  // The address is sent as an unsigned value, "u", between the int bank and the dataType Variant.
  obj_->Call(kIBBComMaster, "ReadArchiv", "iiuv",
             {Variant(qid), Variant(bank), Variant(address), dataType}, "");
}
void BBComMasterProxy::FreeTask(std::int32_t qid) {
  obj_->Call(kIBBComMaster, "FreeTask", "i", {Variant(qid)}, "");
}
void BBComMasterProxy::FreeAllTasks() { obj_->Call(kIBBComMaster, "FreeAllTasks", "", {}, ""); }

}  // namespace tarvo::typelib

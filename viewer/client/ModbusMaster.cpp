/*
 * Holds the viewer's ModBus master settings and turns each request kind into a request array
 * handed to the server. Address and retry setters validate before storing, and every stored change
 * is pushed with SendPropsToServer. PropsToVariant and PropsFromVariant carry only address, mode
 * and parity to and from the dialog frame, while ServerProps sends all six settings. Requests are
 * queued through CallServer only when a server object exists; HandleExchange unpacks the server's
 * answers, records their result and passes them to OnExchange.
 */
#include "viewer/client/ModbusMaster.h"

#include "platform/variant/OleDate.h"
#include "server/core/ClientArrays.h"

namespace tarvo::viewer {

bool TModbusMaster::SetDeviceAddress(std::int32_t v) {
  // Address 256 or -1 is refused; 0 and 255 are accepted.
  if (v < 0 || v > 255) {
    Messages.ShowMessage(kBadParamText);
    return false;
  }
  FDeviceAddress = v;
  // Stored values are pushed to the server at once, not batched.
  SendPropsToServer();
  return true;
}

bool TModbusMaster::SetRetries(std::int32_t v) {
  if (v < 0) {
    Messages.ShowMessage(kBadParamText);
    return false;
  }
  FRetries = v;
  SendPropsToServer();
  return true;
}

Variant TModbusMaster::ServerProps() const {
  return ModbusMasterArray(FDeviceAddress, FMode, FParity, FRetries, FAdjustToWord,
                           FOptimalUseFunction);
}

Variant TModbusMaster::PropsToVariant() const {
  return VariantArray({Variant(FDeviceAddress), Variant(static_cast<std::uint8_t>(FMode)),
                       Variant(static_cast<std::uint8_t>(FParity))});
}

void TModbusMaster::PropsFromVariant(const Variant& props) {
  // Needs a one-dimensional, zero-based array of at least three elements; extra elements are
  // ignored.
  if (!props.IsArray() || props.Array().Dims() != 1 || props.Array().Lower() != 0 ||
      props.Array().Count() < 3)
    throw VariantError(VariantErrorKind::BadArray, "the settings array is too short");
  const SafeArray& a = props.Array();
  const std::int32_t addr = a.At(0).ToInt32();
  const std::int64_t mode = a.At(1).ToInt64(), parity = a.At(2).ToInt64();
  // All three values are checked before anything is stored, so an out-of-range array, e.g. mode 2,
  // changes nothing.
  if (addr < 0 || addr > 255 || mode < 0 || mode > 1 || parity < 0 || parity > 2)
    throw VariantError(VariantErrorKind::Overflow, "master setting out of range");
  // Groups the three setters, each of which calls SendPropsToServer; the dialog test expects a
  // single master SetProps on OK.
  BeginUpdate();
  SetDeviceAddress(addr);
  SetMode(static_cast<TModbusMode>(mode));
  SetParity(static_cast<TModbusParity>(parity));
  EndUpdate();
}

void TModbusMaster::Queue(const Variant& request) {
  CallServer([&](IMasterServer& s) { s.AddTask(request); });
}

void TModbusMaster::Exchange(std::int32_t qid, std::int32_t devAddr, std::int32_t funNumber,
                             std::int32_t period, const Variant& data) {
  // Without a server object this request, like most others, is silently dropped; only the
  // time-archive reads record mbcNoTransport.
  if (HasServerObject()) Queue(ExchangeRequest(qid, devAddr, funNumber, period, data));
}
void TModbusMaster::GetDeviceName(std::int32_t qid) {
  if (HasServerObject()) Queue(DeviceNameRequest(qid));
}
void TModbusMaster::ReadHoldRegs(std::int32_t qid, std::int32_t period, std::int32_t addr,
                                 const Variant& dataType, std::int32_t count) {
  if (HasServerObject()) Queue(ReadRegsRequest(mbReadHoldRegs, qid, period, addr, dataType, count));
}
void TModbusMaster::ReadInputRegs(std::int32_t qid, std::int32_t period, std::int32_t addr,
                                  const Variant& dataType, std::int32_t count) {
  if (HasServerObject())
    Queue(ReadRegsRequest(mbReadInputRegs, qid, period, addr, dataType, count));
}
void TModbusMaster::WriteHoldRegs(std::int32_t qid, std::int32_t period, std::int32_t addr,
                                  const Variant& value) {
  if (HasServerObject()) Queue(WriteRequest(mbWriteHoldRegs, qid, period, addr, value));
}
void TModbusMaster::WriteHoldBins(std::int32_t qid, std::int32_t period, std::int32_t addr,
                                  const Variant& value) {
  if (HasServerObject()) Queue(WriteRequest(mbWriteHoldCoils, qid, period, addr, value));
}
void TModbusMaster::ReadHoldBins(std::int32_t qid, std::int32_t period, std::int32_t addr,
                                 std::int32_t count) {
  if (HasServerObject()) Queue(ReadBinsRequest(mbReadHoldCoils, qid, period, addr, count));
}
void TModbusMaster::ReadInputBins(std::int32_t qid, std::int32_t period, std::int32_t addr,
                                  std::int32_t count) {
  if (HasServerObject()) Queue(ReadBinsRequest(mbReadInputCoils, qid, period, addr, count));
}
void TModbusMaster::ReadTimeArch(std::int32_t qid, std::int32_t archNum, double start,
                                 const Variant& dataType, std::int32_t count) {
  if (!HasServerObject()) {
    SetLastResult(mbcNoTransport);
    return;
  }
  // Rounded as the server rounds the time of a checked archive read: 14:07:08.9996 is 14:07:09.
  Queue(TimeArchRequest(qid, archNum, count, DecodeOleDate(start), dataType));
}
void TModbusMaster::ReadTimeArch2(std::int32_t qid, std::int32_t archNum, double start,
                                  const Variant& dataType, std::int32_t count,
                                  std::int32_t timeField, std::uint8_t archType) {
  if (!HasServerObject()) {
    SetLastResult(mbcNoTransport);
    return;
  }
  // archType is passed before timeField, the reverse of this method's parameter order.
  Queue(TimeArch2Request(qid, archNum, count, start, dataType, archType, timeField));
}
void TModbusMaster::ReadIndexArch(std::int32_t qid, std::int32_t archNum, std::int32_t count,
                                  std::int32_t index, const Variant& dataType) {
  if (HasServerObject()) Queue(IndexArchRequest(qid, archNum, count, index, dataType));
}
void TModbusMaster::ReadStatus(std::int32_t qid, std::int32_t period) {
  if (HasServerObject()) Queue(StatusRequest(qid, period));
}

void TModbusMaster::HandleExchange(const Variant& reply) {
  std::int32_t qid, addr, fn, result;
  Variant value;
  try {
    // Answer layout: element lo+0 is not read; lo+1 to lo+5 are qid, address, function, value and
    // result. Unlike PropsFromVariant, any lower bound is accepted.
    if (!reply.IsArray() || reply.Array().Dims() != 1) return;
    const SafeArray& a = reply.Array();
    const std::int64_t lo = a.Lower();
    if (a.Count() < 6) return;
    qid = a.At(lo + 1).ToInt32();
    addr = a.At(lo + 2).ToInt32();
    fn = a.At(lo + 3).ToInt32();
    value = a.At(lo + 4);
    result = a.At(lo + 5).ToInt32();
  } catch (const std::exception&) {
    return;  // not an answer of ours
  }
  // The last result is updated even when no handler is set.
  SetLastResult(result);
  if (!OnExchange) return;
  try {
    OnExchange(*this, qid, addr, fn, value, result);
  } catch (const std::exception& e) {
    Messages.ShowMessage(e.what());
  }
}

}  // namespace tarvo::viewer

/*
 * Each builder lays out its elements in a fixed order, wraps every scalar in a Variant of a fixed
 * width (QIDs, addresses and counts as 32-bit ints, call and transport kinds as bytes, periods
 * through PeriodElement), and passes the vector to VariantArray, which moves it into a SafeArray
 * of VT_VARIANT. Element indices matter to the server's readers, so the optional serial elements
 * shift everything after them by one. No builder checks ranges or call types: values go out as the
 * caller gives them.
 */
#include "server/core/ClientArrays.h"

#include <algorithm>

namespace tarvo {

namespace {

Variant Kind(TModBusCallType call) {
  return Variant(static_cast<std::uint8_t>(call));
}
Variant I4(std::int32_t v) {
  return Variant(v);
}
// A period is a signed 32-bit element as the server's readers expect; one past that range goes
// unsigned (up to 2^32 - 1 ms), so that it is not read back as a negative one (no repetition).
Variant PeriodElement(std::int64_t v) {
  // Worked values: 1000 stays an int32 1000, any negative value becomes -1, and 0x7FFFFFFF is the
  // largest value kept signed.
  if (v <= 0x7FFFFFFF) return Variant(static_cast<std::int32_t>(std::max<std::int64_t>(v, -1)));
  // Worked values: 2147483648 becomes a uint32 2147483648, and 2^33 is clamped to 0xFFFFFFFF.
  return Variant(static_cast<std::uint32_t>(std::min<std::int64_t>(v, 0xFFFFFFFF)));
}
Variant U2(int v) {
  return Variant(static_cast<std::uint16_t>(v));
}

}  // namespace

Variant VariantArray(std::vector<Variant> items) {
  return Variant(SafeArray::Of(VT_VARIANT, std::move(items)));
}

Variant SerialTransportArray(const SerialLinkArray& s) {
  std::vector<Variant> items = {Variant(static_cast<std::uint8_t>(s.kind)), Variant(s.port),
                                Variant(s.speed)};
  // Any kind other than ttRS485 gets the flow-control element, so for RS-485 the answer delay sits
  // at [3] instead of [4].
  if (s.kind != ttRS485) items.push_back(Variant(s.flowControl));
  items.insert(items.end(), {I4(s.answerDelay), I4(s.byteTimeout), I4(s.retries)});
  // The default -1 leaves the element out; 0 is a given time and is sent. For a non-RS-485 kind
  // the value is never sent.
  if (s.kind == ttRS485 && s.lastByteTime >= 0) items.push_back(I4(s.lastByteTime));
  return VariantArray(std::move(items));
}

Variant TcpTransportArray(const TcpLinkArray& t) {
  return VariantArray({Variant(static_cast<std::uint8_t>(t.kind)), Variant(t.host), I4(t.port),
                       I4(t.connectTimeout), I4(t.answerDelay), I4(t.byteTimeout)});
}

// Element [0] is always mtMB whatever the caller wants; mode and parity stay bytes and the two
// flags become Booleans.
Variant ModbusMasterArray(std::int32_t devAddr, std::uint8_t mode, std::uint8_t parity,
                          std::int32_t retries, bool adjustToWord, bool optimal) {
  return VariantArray({Variant(static_cast<std::uint8_t>(mtMB)), I4(devAddr), Variant(mode),
                       Variant(parity), I4(retries), Variant(adjustToWord), Variant(optimal)});
}

Variant ExchangeRequest(std::int32_t qid, std::int32_t devAddr, std::int32_t funNum,
                        std::int64_t period, const Variant& data) {
  // Here the period sits at [4], after the device address and function number, while the other
  // periodic requests carry it at [2].
  return VariantArray({Kind(mbExchange), I4(qid), I4(devAddr), I4(funNum), PeriodElement(period), data});
}

Variant DeviceNameRequest(std::int32_t qid) {
  return VariantArray({Kind(mbGetDevName), I4(qid)});
}

Variant ReadRegsRequest(TModBusCallType call, std::int32_t qid, std::int64_t period,
                        std::int32_t addr, const Variant& dataType, std::int32_t count) {
  return VariantArray({Kind(call), I4(qid), PeriodElement(period), I4(addr), dataType, I4(count)});
}

Variant WriteRequest(TModBusCallType call, std::int32_t qid, std::int64_t period, std::int32_t addr,
                     const Variant& value) {
  return VariantArray({Kind(call), I4(qid), PeriodElement(period), I4(addr), value});
}

Variant ReadBinsRequest(TModBusCallType call, std::int32_t qid, std::int64_t period,
                        std::int32_t addr, std::int32_t count) {
  return VariantArray({Kind(call), I4(qid), PeriodElement(period), I4(addr), I4(count)});
}

// Only the year is reduced: 2024 is sent as 24. The remaining date parts are narrowed to 16 bits
// with no range check.
Variant TimeArchRequest(std::int32_t qid, std::int32_t archNum, std::int32_t count,
                        const DateTimeParts& t, const Variant& dataType) {
  // The device takes a two-digit year.
  return VariantArray({Kind(mbReadTimeArch), I4(qid), I4(archNum), I4(count), I4(t.year % 100),
                       U2(t.month), U2(t.day), U2(t.hour), U2(t.minute), U2(t.second), dataType});
}

Variant TimeArch2Request(std::int32_t qid, std::int32_t archNum, std::int32_t count, double start,
                         const Variant& dataType, std::uint8_t archType, std::int32_t timeField) {
  // The start goes out as a double Variant as given, with no conversion from DateTimeParts.
  return VariantArray({Kind(mbReadTimeArch2), I4(qid), I4(archNum), I4(count), Variant(start),
                       dataType, Variant(archType), I4(timeField)});
}

Variant IndexArchRequest(std::int32_t qid, std::int32_t archNum, std::int32_t count,
                         std::int32_t index, const Variant& dataType) {
  return VariantArray(
      {Kind(mbReadIndexArch), I4(qid), I4(archNum), I4(count), I4(index), dataType});
}

Variant StatusRequest(std::int32_t qid, std::int64_t period) {
  return VariantArray({Kind(mbReadStatus), I4(qid), PeriodElement(period)});
}

Variant DiagnosticsRequest(std::int32_t qid, std::int64_t period, std::int32_t subFunction,
                           std::int32_t data) {
  return VariantArray({Kind(mbDiagnostics), I4(qid), PeriodElement(period), I4(subFunction), I4(data)});
}

}  // namespace tarvo

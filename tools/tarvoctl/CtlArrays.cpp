/*
 * Turns parsed command-line options into the Variant arrays the server reads. TransportProps picks
 * a transport's property array by link kind, MasterProps packs the ModBus master settings, and
 * RequestArray builds the request for the chosen ModBus call. Data types pass through WireTypes
 * with the word order, and DataTypeElement shrinks a one-type list to a bare integer. Each
 * function reads only the CtlOptions it is given and keeps nothing between calls.
 */
#include "tools/tarvoctl/CtlArrays.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "server/core/ClientArrays.h"
#include "tools/tarvoctl/CtlWords.h"

namespace tarvo::ctl {

namespace {

// A single code as an integer; a record as an array of codes.
Variant DataTypeElement(const std::vector<std::int32_t>& codes) {
  // A one-code list becomes a plain integer rather than a one-element array. For example,
  // {dtSingle} gives Variant(dtSingle), while a two-type record gives a two-element array of
  // integers.
  if (codes.size() == 1) return Variant(codes.front());
  std::vector<Variant> items;
  for (std::int32_t c : codes) items.push_back(Variant(c));
  return VariantArray(std::move(items));
}

}  // namespace

Variant TransportProps(const CtlOptions& o) {
  switch (o.link) {
    case LinkKind::RS232:
    case LinkKind::RS485: {
      const SerialLinkOptions& s = o.serial;
      SerialLinkArray a;
      // Both serial kinds fill the same SerialLinkArray, and only kind depends on which of the two
      // links was chosen.
      a.kind = o.link == LinkKind::RS232 ? ttRS232 : ttRS485;
      a.port = s.port;
      // The field carries the speed index, not the bit rate; the tests show the server turning it
      // back into the rate.
      a.speed = static_cast<std::uint32_t>(s.speedIndex);
      a.flowControl = static_cast<std::uint32_t>(s.flowControl);
      a.answerDelay = s.answerDelayMs;
      // A negative byteTimeoutMs means none was given, so the character gap for the speed index is
      // used, floored at 0. The tests expect 9 for 4800 bps.
      a.byteTimeout =
          s.byteTimeoutMs >= 0 ? s.byteTimeoutMs : std::max(SpeedCharGap(s.speedIndex), 0);
      a.retries = s.attempts;
      return SerialTransportArray(a);
    }
    case LinkKind::USB:
      return UsbTransportArray(o.usb);
    case LinkKind::Modem:
      return ModemTransportProps(o);
    case LinkKind::TFTP: return TftpTransportArray(o.tftp);
    case LinkKind::TCP: return TcpTransportArray(o.tcp);
    case LinkKind::None:
      break;
  }
  // Reached for LinkKind::None and for any value the switch does not list, so a request without a
  // link is a usage error.
  throw CtlUsageError(kNoLinkText);
}

Variant MasterProps(const CtlOptions& o) {
  const MasterOptions& m = o.master;
  return ModbusMasterArray(m.addr, static_cast<std::uint8_t>(m.mode),
                           static_cast<std::uint8_t>(m.parity), m.retries, m.adjustToWord,
                           m.optimal);
}

Variant RequestArray(const CtlOptions& o) {
  const RequestOptions& r = o.request;
  // Held as 64 bits so the longest period the tests use, 4294967295, is not cut short.
  const std::int64_t period = o.periodMs;
  // What the server reads and writes, high word first (CtlWords.h).
  const std::vector<std::int32_t> types = WireTypes(r.dataType, o.wordOrder);
  switch (r.call) {
    case mbExchange: {
      std::vector<Variant> bytes;
      // Each byte becomes its own element of the body array, in the order given.
      for (std::uint8_t b : r.bytes) bytes.push_back(Variant(b));
      return ExchangeRequest(o.qid, o.master.addr, r.funNum, period,
                             VariantArray(std::move(bytes)));
    }
    case mbGetDevName:
      return DeviceNameRequest(o.qid);
    case mbReadHoldRegs:
    case mbReadInputRegs:
      return ReadRegsRequest(static_cast<TModBusCallType>(r.call), o.qid, period, r.regAddr,
                             DataTypeElement(types), r.count);
    case mbWriteHoldRegs:
    case mbWriteHoldCoils:
      return WriteRequest(static_cast<TModBusCallType>(r.call), o.qid, period, r.regAddr,
                          r.call == mbWriteHoldRegs ? ToWire(r.value, o.wordOrder) : r.value);
    case mbReadHoldCoils:
    case mbReadInputCoils:
      return ReadBinsRequest(static_cast<TModBusCallType>(r.call), o.qid, period, r.regAddr,
                             r.count);
    case mbReadTimeArch:
      return TimeArchRequest(o.qid, r.archNum, r.count, r.archTime, DataTypeElement(types));
    case mbReadIndexArch:
      return IndexArchRequest(o.qid, r.archNum, r.count, r.archIndex, DataTypeElement(types));
    case mbReadStatus:
      return StatusRequest(o.qid, period);
    case mbDiagnostics:
      return DiagnosticsRequest(o.qid, period, r.diagSubFunc, r.diagData);
    case mbReadTimeArch2:
      // This request takes the time as an OLE date (a double), while TimeArchRequest above passes
      // archTime as it is.
      return TimeArch2Request(o.qid, r.archNum, r.count, EncodeOleDate(r.archTime),
                              DataTypeElement(types), r.archType, r.timeField);
    default:
      break;
  }
  // Any other call code gets a bare two-element array of the call code and the qid.
  return VariantArray({Variant(static_cast<std::uint8_t>(r.call)), Variant(o.qid)});
}

}  // namespace tarvo::ctl

#pragma once
// The arrays a client hands to the server, built in one place for every client (tarvoctl, the
// viewer), with the element types the server's type library documents: the serial transport
// property arrays, the master property array and the ModBus request arrays. All are
// one-dimensional arrays of Variants from 0.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/variant/OleDate.h"
#include "platform/variant/Variant.h"
#include "server/core/Definitions.h"

namespace tarvo {

Variant VariantArray(std::vector<Variant> items);

// RS-232: [0] kind (byte), [1] port, [2] speed index (dword), [3] flow control (dword),
// [4] answer delay, [5] inter-byte timeout, [6] attempts (ints). RS-485: the same without the
// flow control, and [6] the last-byte time when one is given (lastByteTime >= 0).
struct SerialLinkArray {
  TTransportType kind = ttRS232;
  std::string port;
  std::uint32_t speed = 0;
  std::uint32_t flowControl = 0;
  std::int32_t answerDelay = 0, byteTimeout = 0, retries = 0;
  std::int32_t lastByteTime = -1;
};
Variant SerialTransportArray(const SerialLinkArray& s);

// ModBus TCP (ttTCP) and frames as they are over TCP (ttTCPRaw): [0] kind (byte), [1] host,
// [2] TCP port, [3] connect time-out, [4] answer delay, [5] inter-byte time-out (ints, ms).
struct TcpLinkArray {
  TTransportType kind = ttTCP;
  std::string host;
  std::int32_t port = 502;
  std::int32_t connectTimeout = 3000, answerDelay = 1000, byteTimeout = 50;
};
Variant TcpTransportArray(const TcpLinkArray& t);

// [0] master type (byte), [1] device address (int), [2] framing, [3] parity (bytes),
// [4] attempts (int), [5] AdjustToWord, [6] OptimalUseFunction (Booleans).
Variant ModbusMasterArray(std::int32_t devAddr, std::uint8_t mode, std::uint8_t parity,
                          std::int32_t retries, bool adjustToWord, bool optimal);

// Request arrays: [0] call type as an unsigned byte, [1] QID, then the call's own elements
// (ints unless noted; data types and values as the caller gives them).
Variant ExchangeRequest(std::int32_t qid, std::int32_t devAddr, std::int32_t funNum,
                        std::int64_t period, const Variant& data);
Variant DeviceNameRequest(std::int32_t qid);
// Holding or input registers: period, address, data type, count.
Variant ReadRegsRequest(TModBusCallType call, std::int32_t qid, std::int64_t period,
                        std::int32_t addr, const Variant& dataType, std::int32_t count);
// Registers or coils written: period, address, value.
Variant WriteRequest(TModBusCallType call, std::int32_t qid, std::int64_t period, std::int32_t addr,
                     const Variant& value);
// Coils or discrete inputs: period, bit address, count.
Variant ReadBinsRequest(TModBusCallType call, std::int32_t qid, std::int64_t period,
                        std::int32_t addr, std::int32_t count);
// Archive number, count, the two-digit year, then month, day, hour, minute and second as
// unsigned 16-bit values, and the data type.
Variant TimeArchRequest(std::int32_t qid, std::int32_t archNum, std::int32_t count,
                        const DateTimeParts& start, const Variant& dataType);
// Archive number, count, the start as a double, the data type, the archive type (byte) and
// the index of the record's time field: the archive type comes first here.
Variant TimeArch2Request(std::int32_t qid, std::int32_t archNum, std::int32_t count, double start,
                         const Variant& dataType, std::uint8_t archType, std::int32_t timeField);
Variant IndexArchRequest(std::int32_t qid, std::int32_t archNum, std::int32_t count,
                         std::int32_t index, const Variant& dataType);
Variant StatusRequest(std::int32_t qid, std::int64_t period);
Variant DiagnosticsRequest(std::int32_t qid, std::int64_t period, std::int32_t subFunction,
                           std::int32_t data);

}  // namespace tarvo

#include "server/modbus/Checksum.h"
#include "server/modbus/ModbusCodec.h"

namespace tarvo {

namespace {

inline constexpr std::int32_t kByteCount = -1;  // the answer's third byte counts its data
inline constexpr std::int32_t kUnknown = -2;

// The whole RTU answer's length (address to CRC) for a function, by what the answer checker
// accepts for the call type; an exchange is sized only for the public functions whose answers
// every device frames alike.
std::int32_t RtuAnswerLength(const TModbusTask& t) {
  switch (t.CallType) {
    case mbGetDevName: case mbReadHoldRegs: case mbReadInputRegs: case mbReadHoldCoils:
    case mbReadInputCoils: case mbReadTimeArch: case mbReadIndexArch: case mbReadTimeArch2:
      return kByteCount;
    case mbWriteHoldRegs: case mbWriteHoldCoils: case mbDiagnostics:
      return 8;
    case mbReadStatus:
      return 5;
    case mbExchange:
      switch (t.FunNum) {
        case 1: case 2: case 3: case 4: case 17: return kByteCount;
        case 5: case 6: case 15: case 16: return 8;
        case 7: return 5;
        default: return kUnknown;
      }
    default:
      return kUnknown;
  }
}

bool CrcValid(const std::uint8_t* data, std::size_t size) {
  const int n = static_cast<int>(size);
  return static_cast<std::uint16_t>(data[n - 2] << 8 | data[n - 1]) == CRC(data, n - 2);
}

bool RtuComplete(const TAnswerRule& r, const std::uint8_t* data, std::size_t size) {
  if (size < 5 || data[0] != r.Address) return false;
  if (data[1] == (r.Function | 0x80)) return size == 5 && CrcValid(data, size);
  if (data[1] != r.Function) return false;
  const std::size_t whole =
      r.Length >= 0 ? static_cast<std::size_t>(r.Length) : std::size_t{5} + data[2];
  return size == whole && CrcValid(data, size);
}

bool SameChars(const std::uint8_t* at, std::uint8_t b) {
  const auto hex = FromByte(b);
  return at[0] == hex[0] && at[1] == hex[1];
}

// ':' with our device's address and function (or its exception) in upper-case characters, as
// the answer checker reads them, up to the first CR LF. Shorter frames and other starts are left
// to the quiet time.
bool AsciiComplete(const TAnswerRule& r, const std::uint8_t* data, std::size_t size) {
  if (size < 9 || data[0] != ':' || data[size - 2] != 13 || data[size - 1] != 10) return false;
  if (!SameChars(data + 1, r.Address)) return false;
  return SameChars(data + 3, r.Function) ||
         SameChars(data + 3, static_cast<std::uint8_t>(r.Function | 0x80));
}

}  // namespace

bool AnswerComplete(const TAnswerRule& rule, const std::uint8_t* data, std::size_t size) {
  if (data == nullptr) return false;
  return rule.Mode == mmASCII ? AsciiComplete(rule, data, size) : RtuComplete(rule, data, size);
}

TAnswerRule MakeAnswerRule(const TModbusTask& t) {
  TAnswerRule rule;
  // A broadcast has no answer to wait for; a function with the exception bit set can never be
  // answered in a way the checker accepts, so its bytes are left to the quiet time.
  if (t.DevAddr == 0 || t.CallType > kLastSupportedCallType || (t.FunNum & 0x80) != 0)
    return rule;
  rule.Mode = t.Mode == mmASCII ? mmASCII : mmRTU;
  rule.Address = t.DevAddr;
  rule.Function = t.FunNum;
  if (rule.Mode == mmRTU) {
    const std::int32_t length = RtuAnswerLength(t);
    if (length == kUnknown) return rule;
    rule.Length = length;
  }
  rule.Complete = &AnswerComplete;
  return rule;
}

}  // namespace tarvo

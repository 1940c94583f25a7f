#pragma once
// The BitBus codec: request frames for every call type, their framing per link type, and the
// decoders of the instruments' answers. Pure functions over byte spans: no clock, thread, log
// or I/O. Encoders refuse what cannot be framed (BBRequestError); decoders never raise and never
// read past the payload they are given.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::bitbus {

// Call types: each selects a request encoder and an answer decoder.
enum TChanTaskType : std::int32_t {
  ctReadInt = 0, ctReadFloat = 1, ctReadStr = 2, ctReadMem = 3, ctWriteInt = 4,
  ctWriteFloat = 5, ctWriteStr = 6, ctWriteMem = 7, ctRun = 8, ctExchange = 9, ctInit = 10,
};

// Results of an exchange (the type library's BBResult).
enum BBResult : std::int32_t { bbcOK = 0, bbcNO = 1, bbcERL = 2, bbcERD = 3, bbcERC = 4 };
enum BBLinkType : std::int32_t { bbcRS232 = 0, bbcRS422 = 1, bbcRS485 = 2 };
enum BBBetweens : std::int32_t { bbcSmallBetween = 0, bbcBigBetween = 1 };

// What a decoder makes of an answer.
enum TDecodeResult : int { drDecoded = 0, drNotDecodable = 1, drRefused = 2 };

// A request that cannot be sent as asked: the message says why.
class BBRequestError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

using Bytes = std::vector<std::uint8_t>;
using Payload = std::span<const std::uint8_t>;

// The longest frame: its length byte L counts the whole frame.
inline constexpr int kMaxFrame = 255;
// The longest RS-232 answer after its marker byte.
inline constexpr int kMaxAnswer232 = 1024;

// The refusal texts of the instruments, matched as whole texts.
bool IsRefusal(const std::string& utf8);

class TBBExchange {
 public:
  // Two's complement of the exclusive-or of the bytes.
  static std::uint8_t CheckSum(Payload bytes);

  // Each returns the whole frame: L, body, checksum.
  static Bytes FormReadIntQuery(std::int32_t parAddr);
  static Bytes FormReadFloatQuery(std::int32_t parAddr);  // 0x42 needs sub 1 or 2
  static Bytes FormReadStrQuery(std::int32_t parAddr);
  static Bytes FormRunQuery(std::int32_t parAddr);
  static Bytes FormReadMemQuery(std::uint32_t memAddr, std::int32_t length);
  static Bytes FormWriteIntQuery(std::int32_t parAddr, std::int32_t value);
  static Bytes FormWriteFloatQuery(std::int32_t parAddr, double value);  // 0x41: an OLE date
  static Bytes FormWriteStrQuery(std::int32_t parAddr, const std::string& utf8);
  static Bytes FormWriteMemQuery(std::uint32_t memAddr, const Bytes& data);
  static Bytes FormExchange(const Bytes& data);

  // Decoders of the payload of an answer (RS-232: the bytes after the marker; RS-422/485: the
  // L-3 bytes between the marker and the checksum).
  static TDecodeResult GetReadInt(std::int32_t parAddr, Payload p, std::int32_t& value);
  static TDecodeResult GetReadFloat(std::int32_t parAddr, Payload p, double& value);
  static TDecodeResult GetReadStr(std::int32_t parAddr, Payload p, std::string& value);
  static TDecodeResult GetReadMem(std::uint32_t memAddr, Payload p, Bytes& value);
  static TDecodeResult GetWriteInt(std::int32_t parAddr, Payload p, std::int32_t& value);
  static TDecodeResult GetWriteFloat(std::int32_t parAddr, Payload p, double& value);
  static TDecodeResult GetWriteStr(std::int32_t parAddr, Payload p, std::string& value) {
    return GetReadStr(parAddr, p, value);
  }
  static TDecodeResult GetWriteMem(std::uint32_t memAddr, Payload p, Bytes& value) {
    return GetReadMem(memAddr, p, value);
  }
  static TDecodeResult GetRun(std::int32_t parAddr, Payload p);
  // firstBody: the first body byte of the request that was sent (0x08/0x18: a memory read).
  static TDecodeResult GetExchange(std::uint8_t firstBody, Payload p, Bytes& value);
};

// The request as the line carries it: RS-232 two zero bytes before the frame, RS-422/485 the
// instrument's address.
Bytes RequestOnLine(BBLinkType link, std::uint8_t address, const Bytes& frame);

// The RS-422/485 answer, byte by byte: the instrument's address (other bytes before it are
// skipped), L, the marker 0x00, L-3 payload bytes and the checksum.
class TBBAnswer485 {
 public:
  enum State { WantMore, Done, Failed };
  explicit TBBAnswer485(std::uint8_t address) : address_(address) {}
  State Feed(std::uint8_t b);
  bool SeenAddress() const { return seenAddress_; }
  // The frame from L to the checksum; valid once Done.
  const Bytes& Frame() const { return frame_; }
  Payload PayloadBytes() const;  // frame bytes 2 .. L-2
  const std::string& Why() const { return why_; }  // of Failed

 private:
  std::uint8_t address_;
  bool seenAddress_ = false;
  State state_ = WantMore;
  Bytes frame_;
  std::string why_;
};

// The RS-232 answer: the marker 0x00, then payload up to a quiet line (the caller's clock ends
// it) and at most kMaxAnswer232 bytes.
class TBBAnswer232 {
 public:
  enum State { WantMore, Failed };
  State Feed(std::uint8_t b);
  bool SeenMarker() const { return seenMarker_; }
  const Bytes& PayloadBytes() const { return payload_; }
  const std::string& Why() const { return why_; }

 private:
  bool seenMarker_ = false;
  State state_ = WantMore;
  Bytes payload_;
  std::string why_;
};

// The character time of a speed in ms (10 bits a character, plus one); 0 below 10 bit/s, which
// no port takes.
int CharTimeMs(std::int32_t bitsPerSecond);

}  // namespace tarvo::bitbus

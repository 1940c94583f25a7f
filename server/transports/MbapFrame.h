#pragma once
// The bytes of a ModBus TCP link: a request's MBAP header and PDU made from the frame the master
// formed for a serial line, and answers cut from the connection's byte stream and turned back
// into serial frames with a fresh CRC, so that the codec checks them like any serial answer.
// Pure: no sockets, clocks or logging, so that the reader can be fuzzed alone.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvo::mbap {

inline constexpr std::size_t kHeaderSize = 7;  // transaction, protocol, length, unit
// The length field counts the unit and the PDU: a function code at least, 253 PDU bytes at most.
inline constexpr std::uint16_t kMinLength = 2;
inline constexpr std::uint16_t kMaxLength = 254;
inline constexpr std::size_t kMaxAdu = kHeaderSize - 1 + kMaxLength;  // 260

// The request for a serial frame (address, PDU, CRC) of size bytes: the header with the
// transaction ID, protocol 0, the length and the frame's address as the unit, then the PDU
// without the CRC. out holds kMaxAdu bytes; returns the bytes written, 0 for a frame that has no
// function code or whose PDU is longer than a ModBus TCP request carries.
std::size_t RequestFromSerial(const std::uint8_t* frame, std::size_t size, std::uint16_t tid,
                              std::uint8_t* out);

// One frame of the stream.
struct Frame {
  std::uint16_t tid = 0;
  std::uint16_t protocol = 0;
  std::uint8_t unit = 0;
  const std::uint8_t* pdu = nullptr;  // valid until the reader is fed again
  std::size_t pduSize = 0;
};

// The serial answer for a frame: unit, PDU and their CRC, low byte first. out holds
// kMaxLength + 2 bytes; returns the bytes written.
std::size_t SerialFromFrame(const Frame& frame, std::uint8_t* out);

// Cuts frames from the bytes of one connection as they come, however they are split. Bytes of
// a frame not yet whole stay for the next feed; a length field outside 2..254 means the stream
// can no longer be followed.
class Reader {
 public:
  enum class Step { NeedMore, Frame, Garbage };

  void Clear() {
    count_ = 0;
    start_ = 0;
  }
  // Where the next received bytes go and how many fit there (never 0 while a frame is incomplete).
  std::uint8_t* Tail();
  std::size_t Room() const { return buf_.size() - (count_ - start_); }
  void Added(std::size_t n);
  // The next frame held (consumed; its PDU stays valid until the next Tail/Added), NeedMore, or
  // Garbage (the bytes held stay for Held()).
  Step Next(Frame& frame);
  // The bytes held and not yet taken as frames.
  const std::uint8_t* Held() const { return buf_.data() + start_; }
  std::size_t HeldSize() const { return count_ - start_; }

 private:
  void Compact();
  std::array<std::uint8_t, kMaxAdu> buf_{};
  std::size_t count_ = 0;  // bytes in buf_
  std::size_t start_ = 0;  // the first byte not yet taken
};

}  // namespace tarvo::mbap

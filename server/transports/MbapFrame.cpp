/*
 * Converts between serial ModBus frames and MBAP-framed TCP bytes, and cuts MBAP frames out of a
 * connection's byte stream. RequestFromSerial drops the serial CRC and puts a 7-byte header in
 * front of the PDU. SerialFromFrame rebuilds a serial frame from a parsed Frame and appends a
 * freshly computed CRC. The caller writes a Reader's input into Tail(), reports it with Added(),
 * then calls Next() until it stops returning Frame. A Frame's pdu points into the Reader's buffer,
 * and Tail or Added move those bytes, so use the frame before feeding again.
 */
#include "server/transports/MbapFrame.h"

#include <algorithm>
#include <cstring>

#include "server/modbus/Checksum.h"

namespace tarvo::mbap {

namespace {

// Big-endian: the first byte is the high byte.
std::uint16_t Read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// High byte first; only the low 16 bits of v are written.
void Write16(std::uint8_t* p, std::size_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

}  // namespace

std::size_t RequestFromSerial(const std::uint8_t* frame, std::size_t size, std::uint16_t tid,
                              std::uint8_t* out) {
  // Example: the 8-byte frame 11 03 00 6B 00 03 plus CRC gives pdu 5 and length field 6, so 12
  // bytes are returned.
  if (frame == nullptr || size < 4) return 0;  // address, function, CRC
  const std::size_t pdu = size - 3;
  // A 257-byte frame gives pdu 254 and length 255, which is refused.
  if (pdu + 1 > kMaxLength) return 0;
  Write16(out, tid);
  Write16(out + 2, 0);
  Write16(out + 4, pdu + 1);
  out[6] = frame[0];
  std::memcpy(out + kHeaderSize, frame + 1, pdu);
  return kHeaderSize + pdu;
}

std::size_t SerialFromFrame(const Frame& frame, std::uint8_t* out) {
  // Clamping to 253 keeps the output within kMaxLength + 2 bytes.
  const std::size_t pdu = std::min<std::size_t>(frame.pduSize, kMaxLength - 1);
  out[0] = frame.unit;
  if (pdu > 0) std::memcpy(out + 1, frame.pdu, pdu);
  // The CRC covers the unit byte and the PDU.
  const std::uint16_t crc = CRC(out, static_cast<int>(pdu + 1));
  out[pdu + 1] = static_cast<std::uint8_t>(crc >> 8);  // CRC() gives them in sending order
  out[pdu + 2] = static_cast<std::uint8_t>(crc);
  return pdu + 3;
}

// Moves the unread bytes to the front, so the room freed by taken frames can be used again.
void Reader::Compact() {
  if (start_ == 0) return;
  std::memmove(buf_.data(), buf_.data() + start_, count_ - start_);
  count_ -= start_;
  start_ = 0;
}

std::uint8_t* Reader::Tail() {
  Compact();
  return buf_.data() + count_;
}

void Reader::Added(std::size_t n) {
  Compact();
  count_ = std::min(buf_.size(), count_ + n);
}

// A Garbage result leaves start_ unchanged, so the bad header stays visible through Held().
Reader::Step Reader::Next(Frame& frame) {
  const std::size_t held = count_ - start_;
  if (held < kHeaderSize) return Step::NeedMore;
  const std::uint8_t* h = buf_.data() + start_;
  const std::uint16_t length = Read16(h + 4);
  if (length < kMinLength || length > kMaxLength) return Step::Garbage;
  // The length field counts the unit and the PDU, so a length of 6 means a 12-byte frame.
  const std::size_t whole = kHeaderSize - 1 + length;
  if (held < whole) return Step::NeedMore;
  frame.tid = Read16(h);
  frame.protocol = Read16(h + 2);
  frame.unit = h[6];
  frame.pdu = h + kHeaderSize;
  frame.pduSize = length - 1u;
  start_ += whole;
  // When everything has been consumed, both counters restart at 0.
  if (start_ == count_) start_ = count_ = 0;
  return Step::Frame;
}

}  // namespace tarvo::mbap

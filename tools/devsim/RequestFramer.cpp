/*
 * Implements RequestFramer. Feed passes each byte to the RTU or ASCII assembler, which collects it
 * in buf_ and emits a RequestFrame once a frame is complete. Bytes that fit no frame go to Drop,
 * which queues them with a reason until TakeDropped takes them. RTU frames are sized from the
 * function code by RtuLength, while ASCII frames run from a colon to CR LF. QuietGap is called
 * when the line goes quiet and settles whatever is still pending.
 */
#include "tools/devsim/RequestFramer.h"

#include "server/modbus/Checksum.h"

namespace tarvo::devsim {

namespace {

// Longer than any request that fits the master's frame buffer.
constexpr std::size_t kMaxFrame = 620;

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Lengths count address, function and the two CRC bytes. Functions 1 to 6 and 8 carry four bytes,
// 8 in all, and 7 and 17 carry none, 4 in all.
int RequestFramer::RtuLength(const std::vector<std::uint8_t>& b) {
  if (b.size() < 2) return 0;
  switch (b[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
      return 8;
    case 7:
    case 17:
      return 4;
    case 15:
    case 16:
      // Byte 6 holds the count of data bytes after the 7-byte header, so a count of 2 gives 7 + 2
      // + 2 = 11.
      return b.size() < 7 ? 0 : 9 + b[6];
    case 65:
      // Byte 6 selects the request form: 1 gives 15 bytes, any other value 11.
      return b.size() < 7 ? 0 : (b[6] == 1 ? 15 : 11);
    default:
      return -1;
  }
}

void RequestFramer::Drop(std::vector<std::uint8_t>& bytes, const char* why) {
  // An empty buffer adds no entry, so every queued entry has bytes.
  if (bytes.empty()) return;
  dropped_.push_back({std::move(bytes), why});
  // A moved-from vector has unspecified contents, so clearing it makes it empty for reuse.
  bytes.clear();
}

std::vector<DroppedBytes> RequestFramer::TakeDropped() {
  std::vector<DroppedBytes> out;
  out.swap(dropped_);
  return out;
}

void RequestFramer::Feed(const std::uint8_t* bytes, int n, std::vector<RequestFrame>& out) {
  for (int k = 0; k < n; ++k) {
    if (mode_ == mmRTU)
      FeedRtu(bytes[k], out);
    else
      FeedAscii(bytes[k], out);
  }
}

void RequestFramer::EmitRtu(std::size_t n, std::vector<RequestFrame>& out) {
  RequestFrame f;
  std::uint16_t crc = CRC(buf_.data(), static_cast<int>(n - 2));
  // The CRC's high byte is expected first. A mismatch still yields a frame, only marked bad, and
  // the bytes after it start the next frame.
  f.checksumOk = buf_[n - 2] == (crc >> 8) && buf_[n - 1] == (crc & 0xFF);
  f.pdu.assign(buf_.begin(), buf_.begin() + static_cast<long>(n - 2));
  f.wireBytes = n;
  out.push_back(std::move(f));
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(n));
}

void RequestFramer::FeedRtu(std::uint8_t b, std::vector<RequestFrame>& out) {
  buf_.push_back(b);
  int len = RtuLength(buf_);
  // An exact match is enough because bytes are added one at a time. A length of 0 or -1 keeps
  // waiting, bounded only by kMaxFrame.
  if (len > 0 && buf_.size() == static_cast<std::size_t>(len))
    EmitRtu(buf_.size(), out);
  else if (buf_.size() >= kMaxFrame)
    Drop(buf_, "longer than any request");
}

void RequestFramer::FeedAscii(std::uint8_t b, std::vector<RequestFrame>& out) {
  if (b == ':') {  // a colon always starts a new frame, whatever came before
    Drop(noise_, "outside a frame");
    Drop(buf_, "cut off by a new frame");
    buf_.assign(1, b);
    return;
  }
  if (buf_.empty()) {
    noise_.push_back(b);
    if (noise_.size() >= kMaxFrame) Drop(noise_, "outside a frame");
    return;
  }
  buf_.push_back(b);
  if (buf_.size() >= kMaxFrame) {
    Drop(buf_, "longer than any request");
    return;
  }
  std::size_t n = buf_.size();
  // A frame ends only at CR followed by LF; a lone CR keeps waiting.
  if (n < 3 || buf_[n - 2] != '\r' || b != '\n') return;
  RequestFrame f;
  f.wireBytes = n;
  std::size_t chars = n - 3;  // between ':' and CR LF
  // At least six hex digits are needed, for address, function and LRC, and they must come in
  // pairs.
  bool ok = chars >= 6 && chars % 2 == 0;
  std::uint8_t sum = 0;
  for (std::size_t k = 1; ok && k + 1 < n - 2; k += 2) {
    int hi = HexDigit(buf_[k]), lo = HexDigit(buf_[k + 1]);
    if (hi < 0 || lo < 0) ok = false;
    auto v = static_cast<std::uint8_t>(hi * 16 + lo);
    sum = static_cast<std::uint8_t>(sum + v);
    f.pdu.push_back(v);
  }
  if (ok) f.pdu.pop_back();  // the LRC
  // The LRC makes all decoded bytes sum to zero modulo 256: for ":0107F8", 0x01 + 0x07 + 0xF8 =
  // 0x100.
  f.checksumOk = ok && sum == 0;
  // A frame with a non-hex digit or a bad digit count is still emitted, marked bad and with an
  // empty PDU.
  if (!ok) f.pdu.clear();
  out.push_back(std::move(f));
  buf_.clear();
}

void RequestFramer::QuietGap(std::vector<RequestFrame>& out) {
  // A gap can complete only a function that RtuLength cannot size, and only once address, function
  // and CRC are there. A known function still short of its length is dropped.
  if (mode_ == mmRTU && RtuLength(buf_) == -1 && buf_.size() >= 4) {
    std::uint16_t crc = CRC(buf_.data(), static_cast<int>(buf_.size() - 2));
    if (buf_[buf_.size() - 2] == (crc >> 8) && buf_.back() == (crc & 0xFF)) {
      EmitRtu(buf_.size(), out);
      return;
    }
  }
  // noise_ is dropped before buf_ because its bytes came first.
  Drop(noise_, "outside a frame");
  Drop(buf_, "incomplete when the line went quiet");
}

}  // namespace tarvo::devsim

// The ModBus TCP answer reader on arbitrary bytes fed in arbitrary pieces: it never reads or
// writes out of bounds, every frame it gives has a length within the protocol, and every serial
// answer made from one carries a valid CRC.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/modbus/Checksum.h"
#include "server/transports/MbapFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvo;
  mbap::Reader r;
  std::size_t at = 0;
  while (at < size) {
    // The first byte of each piece says how long it is.
    const std::size_t piece = 1 + data[at] % 64;
    ++at;
    const std::size_t n = std::min({piece, size - at, r.Room()});
    std::memcpy(r.Tail(), data + at, n);
    r.Added(n);
    at += n;
    for (;;) {
      mbap::Frame f;
      const mbap::Reader::Step step = r.Next(f);
      if (step == mbap::Reader::Step::Garbage) {
        if (r.HeldSize() < mbap::kHeaderSize) std::abort();
        r.Clear();
        break;
      }
      if (step == mbap::Reader::Step::NeedMore) {
        if (r.Room() == 0) std::abort();  // a frame never outgrows the buffer
        break;
      }
      if (f.pduSize + 1 < mbap::kMinLength || f.pduSize + 1 > mbap::kMaxLength) std::abort();
      std::uint8_t out[mbap::kMaxLength + 2];
      const std::size_t len = mbap::SerialFromFrame(f, out);
      const std::uint16_t crc = CRC(out, static_cast<int>(len - 2));
      if (out[len - 2] != (crc >> 8) || out[len - 1] != (crc & 0xFF)) std::abort();
    }
    if (n == 0 && r.Room() == 0) break;
  }
  return 0;
}

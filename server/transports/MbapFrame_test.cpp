// The ModBus TCP bytes: requests from serial frames, and the reader that cuts answers from a
// stream fed in pieces of every size.

#include <gtest/gtest.h>

#include "server/modbus/Checksum.h"
#include "server/transports/MbapFrame.h"

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Mbap, RequestsFromSerialFrames) {
  struct Case {
    Bytes frame;
    std::uint16_t tid;
    Bytes request;  // empty: refused
  };
  const Case cases[] = {
      {{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}, 0x0102,
       {0x01, 0x02, 0x00, 0x00, 0x00, 0x06, 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}},
      {{0x00, 0x07, 0xAA, 0xBB}, 0xFFFF, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x00, 0x07}},
      {{0x01, 0xAA, 0xBB}, 1, {}},  // no function code
      {Bytes(257, 0x01), 1, {}},     // a PDU of 254 bytes: more than ModBus TCP carries
  };
  for (const Case& c : cases) {
    std::uint8_t out[mbap::kMaxAdu] = {};
    const std::size_t n = mbap::RequestFromSerial(c.frame.data(), c.frame.size(), c.tid, out);
    EXPECT_EQ(Bytes(out, out + n), c.request);
  }
  const Bytes longest(256, 0x01);  // 253 PDU bytes
  std::uint8_t out[mbap::kMaxAdu] = {};
  EXPECT_EQ(mbap::RequestFromSerial(longest.data(), longest.size(), 1, out), mbap::kMaxAdu);
}

TEST(Mbap, TheReaderCutsFramesFedInPiecesOfEverySize) {
  const Bytes a = {0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x02, 0x00, 0x2A, 0x99};
  const Bytes b = {0x00, 0x06, 0x00, 0x01, 0x00, 0x03, 0x07, 0x83, 0x02};
  Bytes stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    SCOPED_TRACE(piece);
    mbap::Reader r;
    std::vector<mbap::Frame> got;
    std::vector<Bytes> pdus;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const std::size_t n = std::min(piece, stream.size() - at);
      ASSERT_GE(r.Room(), n);
      std::copy(stream.begin() + at, stream.begin() + at + n, r.Tail());
      r.Added(n);
      mbap::Frame f;
      while (r.Next(f) == mbap::Reader::Step::Frame) {
        got.push_back(f);
        pdus.emplace_back(f.pdu, f.pdu + f.pduSize);
      }
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].tid, 5);
    EXPECT_EQ(got[0].unit, 1);
    EXPECT_EQ(pdus[0], Bytes({0x03, 0x02, 0x00, 0x2A, 0x99}));
    EXPECT_EQ(got[1].tid, 6);
    EXPECT_EQ(got[1].protocol, 1);
    EXPECT_EQ(pdus[1], Bytes({0x83, 0x02}));
    EXPECT_EQ(r.HeldSize(), 0u);
  }
}

TEST(Mbap, ATakenFrameGivesItsRoomBackAtOnce) {
  // A frame and the start of the next in one piece: once the first is taken, its room counts
  // again, whichever of Tail and Room is asked first.
  Bytes stream = {0, 1, 0, 0, 0, 3, 1, 0x07, 0x6D, 0, 2, 0, 0};
  mbap::Reader r;
  std::copy(stream.begin(), stream.end(), r.Tail());
  r.Added(stream.size());
  mbap::Frame f;
  ASSERT_EQ(r.Next(f), mbap::Reader::Step::Frame);
  ASSERT_EQ(r.Next(f), mbap::Reader::Step::NeedMore);
  EXPECT_EQ(r.Room(), mbap::kMaxAdu - 4);
  // The longest frame still fits behind the four bytes held.
  Bytes rest = {0, 254, 1};
  rest.resize(mbap::kMaxAdu - 4, 0x03);
  ASSERT_EQ(r.Room(), rest.size());
  std::copy(rest.begin(), rest.end(), r.Tail());
  r.Added(rest.size());
  ASSERT_EQ(r.Next(f), mbap::Reader::Step::Frame);
  EXPECT_EQ(f.tid, 2);
  EXPECT_EQ(f.pduSize, 253u);
}

TEST(Mbap, LengthsOutsideTheProtocolAreGarbageAndAnswersGetAFreshCrc) {
  for (const std::uint16_t length : {0, 1, 255, 0xFFFF}) {
    mbap::Reader r;
    const Bytes h = {0, 1, 0, 0, std::uint8_t(length >> 8), std::uint8_t(length), 1};
    std::copy(h.begin(), h.end(), r.Tail());
    r.Added(h.size());
    mbap::Frame f;
    EXPECT_EQ(r.Next(f), mbap::Reader::Step::Garbage) << length;
    EXPECT_EQ(Bytes(r.Held(), r.Held() + r.HeldSize()), h);
  }
  const Bytes pdu = {0x03, 0x02, 0x00, 0x2A};
  mbap::Frame f;
  f.unit = 0x11;
  f.pdu = pdu.data();
  f.pduSize = pdu.size();
  std::uint8_t out[mbap::kMaxLength + 2] = {};
  const std::size_t n = mbap::SerialFromFrame(f, out);
  ASSERT_EQ(n, 7u);
  EXPECT_EQ(out[0], 0x11);
  const std::uint16_t crc = CRC(out, 5);
  EXPECT_EQ(out[5], crc >> 8);
  EXPECT_EQ(out[6], crc & 0xFF);
}

}  // namespace
}  // namespace tarvo

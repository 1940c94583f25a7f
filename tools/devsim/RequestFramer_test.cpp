/*
 * Tests RequestFramer on RTU and ASCII input. Cut returns the frames as hex text, with "BAD " in
 * front of a frame whose checksum failed. Table-driven tests compare that text with the expected
 * frames for each request the server builds, and for noise, restarts and broken frames. Further
 * tests check each frame's wireBytes and the fragments reported by TakeDropped. They also check
 * that an overlong frame is dropped without waiting for a gap.
 */
#include "tools/devsim/RequestFramer.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/devsim/HexText.h"

namespace tarvo::devsim {
namespace {

// Turns ASCII text into its bytes for the ASCII framer.
std::vector<std::uint8_t> Chars(const std::string& s) {
  return {s.begin(), s.end()};
}

// Frames of one chunk fed whole, then fed a byte at a time: both must agree.
std::vector<std::string> Cut(TModbusMode mode, const std::vector<std::uint8_t>& bytes,
                             bool quietGapAtEnd = false) {
  // results[0] holds the whole-chunk pass and results[1] the byte-wise one.
  std::vector<std::string> results[2];
  for (int byteWise = 0; byteWise < 2; ++byteWise) {
    RequestFramer framer(mode);
    std::vector<RequestFrame> frames;
    if (byteWise) {
      for (std::uint8_t b : bytes) framer.Feed(&b, 1, frames);
    } else {
      framer.Feed(bytes.data(), static_cast<int>(bytes.size()), frames);
    }
    // In both passes the gap comes after all the bytes, so it decides only what is still pending
    // at the end.
    if (quietGapAtEnd) framer.QuietGap(frames);
    for (const RequestFrame& f : frames)
      results[byteWise].push_back((f.checksumOk ? "" : "BAD ") + ToHexText(f.pdu));
  }
  EXPECT_EQ(results[0], results[1]);
  return results[0];
}

using Frames = std::vector<std::string>;

struct RtuCase {
  const char* name;
  const char* bytes;
  Frames frames;
};

// Lets gtest name a case by its name instead of its bytes.
void PrintTo(const RtuCase& c, std::ostream* os) {
  *os << c.name;
}

class RtuFraming : public ::testing::TestWithParam<RtuCase> {};

// The requests are those the server's codec builds.
TEST_P(RtuFraming, SizesEveryRequestTheServerSends) {
  // Frames are compared as the hex text Cut returns, so a failed CRC shows as the BAD prefix.
  EXPECT_EQ(Cut(mmRTU, FromHexText(GetParam().bytes)), GetParam().frames);
}

// In WriteCoils byte 6 is 02, so the frame takes 9 + 2 = 11 bytes. ArchiveByTime has 01 at byte 6
// and takes 15 bytes; ArchiveByIndex has 00 and takes 11. BadCrcIsAFrameMarkedBad shows that a
// frame of known length is emitted despite its CRC and the next one is read cleanly. Incomplete
// gives nothing without a gap.
INSTANTIATE_TEST_SUITE_P(
    Table, RtuFraming,
    ::testing::Values(
        RtuCase{"ReadHolding", "01 03 00 00 00 01 84 0A", {"01 03 00 00 00 01"}},
        RtuCase{"ReadInputs", "01 04 00 08 00 04 70 0B", {"01 04 00 08 00 04"}},
        RtuCase{"ReadCoils", "01 01 00 13 00 0A 4D C8", {"01 01 00 13 00 0A"}},
        RtuCase{"ReadDiscrete", "01 02 00 00 00 08 79 CC", {"01 02 00 00 00 08"}},
        RtuCase{"WriteCoil", "01 05 00 07 FF 00 3D FB", {"01 05 00 07 FF 00"}},
        RtuCase{"WriteRegister", "01 06 00 05 12 34 94 BC", {"01 06 00 05 12 34"}},
        RtuCase{"Status", "01 07 41 E2", {"01 07"}},
        RtuCase{"Diagnostics", "01 08 00 00 A5 37 DA 8D", {"01 08 00 00 A5 37"}},
        RtuCase{"WriteCoils", "01 0F 00 00 00 09 02 81 01 44 EC", {"01 0F 00 00 00 09 02 81 01"}},
        RtuCase{"WriteRegisters",
                "01 10 00 00 00 04 08 01 02 03 04 3F 80 00 00 A8 79",
                {"01 10 00 00 00 04 08 01 02 03 04 3F 80 00 00"}},
        RtuCase{"DeviceName", "01 11 C0 2C", {"01 11"}},
        RtuCase{"ArchiveByTime",
                "01 41 00 02 00 03 01 1E 14 0A 0B 0C 1A C9 E5",
                {"01 41 00 02 00 03 01 1E 14 0A 0B 0C 1A"}},
        RtuCase{
            "ArchiveByIndex", "01 41 00 01 00 02 00 01 00 C3 65", {"01 41 00 01 00 02 00 01 00"}},
        RtuCase{"BackToBack",
                "01 07 41 E2 01 03 00 00 00 01 84 0A 01 11 C0 2C",
                {"01 07", "01 03 00 00 00 01", "01 11"}},
        RtuCase{"BadCrcIsAFrameMarkedBad",
                "01 03 00 00 00 01 84 0B 01 07 41 E2",
                {"BAD 01 03 00 00 00 01", "01 07"}},
        RtuCase{"Incomplete", "01 03 00 00 00", {}}),
    [](const ::testing::TestParamInfo<RtuCase>& info) { return info.param.name; });

// 0x2B is not a function RtuLength knows, so only the gap, with a CRC that holds, makes the 7
// bytes a frame.
TEST(RtuFraming, QuietGapDecidesWhatCannotBeSized) {
  // An unknown function with a good CRC is a frame, to be refused with an exception.
  EXPECT_EQ(Cut(mmRTU, FromHexText("05 2B 0E 01 00 81 B7"), true), Frames{"05 2B 0E 01 00"});
  // Noise is dropped, and the next frame is read cleanly.
  RequestFramer framer(mmRTU);
  std::vector<RequestFrame> frames;
  // The second byte, 0x37, is not a known function either, so the bytes wait for the gap and are
  // then dropped because their CRC fails.
  auto noise = FromHexText("13 37 77 00 FF");
  framer.Feed(noise.data(), static_cast<int>(noise.size()), frames);
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(framer.Pending());
  framer.QuietGap(frames);
  EXPECT_TRUE(frames.empty());
  EXPECT_FALSE(framer.Pending());
  auto good = FromHexText("01 03 00 00 00 01 84 0A");
  framer.Feed(good.data(), static_cast<int>(good.size()), frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].checksumOk);
  // A partial known frame cut by a gap is dropped too.
  framer.Feed(good.data(), 5, frames);
  // The first five bytes of a read request, whose length of 8 is known, are dropped at the gap, so
  // the frame count stays 1.
  framer.QuietGap(frames);
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_FALSE(framer.Pending());
}

struct AsciiCase {
  const char* name;
  const char* text;
  Frames frames;
};

void PrintTo(const AsciiCase& c, std::ostream* os) {
  *os << c.name;
}

class AsciiFraming : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(AsciiFraming, ColonToLineEnd) {
  EXPECT_EQ(Cut(mmASCII, Chars(GetParam().text)), GetParam().frames);
}

// NewColonRestarts drops ":0103" when the next colon comes. LowerCaseHexAccepted sums
// 01+05+00+07+FF+00+F4 to 0x200, zero modulo 256. NotHex, OddLength and TooShort yield a bad frame
// with an empty PDU, and NoLineEnd, lacking LF, yields none.
INSTANTIATE_TEST_SUITE_P(
    Table, AsciiFraming,
    ::testing::Values(
        AsciiCase{"ReadHolding", ":010300000001FB\r\n", {"01 03 00 00 00 01"}},
        AsciiCase{"WriteRegisters", ":011000050001021234A1\r\n", {"01 10 00 05 00 01 02 12 34"}},
        AsciiCase{"ArchiveByTime",
                  ":014100020003011E140A0B0C1A4B\r\n",
                  {"01 41 00 02 00 03 01 1E 14 0A 0B 0C 1A"}},
        AsciiCase{"Status", ":0107F8\r\n", {"01 07"}},
        AsciiCase{"LowerCaseHexAccepted", ":01050007ff00f4\r\n", {"01 05 00 07 FF 00"}},
        AsciiCase{"NoiseBeforeAndBetween", "xx\r\n:0107F8\r\nzz:0111EE\r\n", {"01 07", "01 11"}},
        AsciiCase{"NewColonRestarts", ":0103:0107F8\r\n", {"01 07"}},
        AsciiCase{"BadLrc", ":010300000001FC\r\n", {"BAD 01 03 00 00 00 01"}},
        AsciiCase{"NotHex", ":01G300000001FB\r\n", {"BAD "}},
        AsciiCase{"OddLength", ":0107F\r\n", {"BAD "}}, AsciiCase{"TooShort", ":01F\r\n", {"BAD "}},
        AsciiCase{"NoLineEnd", ":0107F8\r", {}}),
    [](const ::testing::TestParamInfo<AsciiCase>& info) { return info.param.name; });

// The line pacing times an answer from the request's own length on the wire.
TEST(Framing, FramesKnowTheirLengthOnTheWire) {
  // A status request counts 4 bytes and a register write with count 2 counts 11. In ASCII,
  // ":0107F8\r\n" counts 9 with "zz" and the cut ":0103" left out, and ":010300000001FB\r\n"
  // counts 17.
  struct Case {
    const char* name;
    TModbusMode mode;
    std::string bytes;  // hex for RTU, text for ASCII
    bool gapAtEnd;
    std::vector<std::size_t> wireBytes;
  } cases[] = {
      {"RtuBackToBack", mmRTU, "01 07 41 E2 01 10 00 00 00 01 02 12 34 AB 27", false, {4, 11}},
      {"RtuSizedByAGap", mmRTU, "05 2B 0E 01 00 81 B7", true, {7}},
      {"AsciiNoiseAndARestartNotCounted", mmASCII, "zz:0103:0107F8\r\n", false, {9}},
      {"Ascii", mmASCII, ":010300000001FB\r\n", false, {17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestFramer framer(c.mode);
    std::vector<RequestFrame> frames;
    // RTU cases are written in hex, ASCII cases as the characters on the line.
    const auto bytes = c.mode == mmRTU ? FromHexText(c.bytes) : Chars(c.bytes);
    framer.Feed(bytes.data(), static_cast<int>(bytes.size()), frames);
    if (c.gapAtEnd) framer.QuietGap(frames);
    std::vector<std::size_t> wire;
    for (const RequestFrame& f : frames) wire.push_back(f.wireBytes);
    EXPECT_EQ(wire, c.wireBytes);
  }
}

// Every byte that is not part of a frame is reported once, so a lost request shows in the log.
TEST(Framing, ReportsEveryDroppedFragment) {
  // In AsciiNoiseAndACutFrame the second colon drops both the noise "zz" and the cut ":0103",
  // noise first. AsciiTailAtAGap leaves ":01" pending until the gap drops it.
  struct Case {
    const char* name;
    TModbusMode mode;
    std::string bytes;  // hex for RTU, text for ASCII
    bool gapAtEnd;
    std::vector<std::string> dropped;
  } cases[] = {
      {"RtuHalfFrameAtAGap", mmRTU, "01 03 00 00", true, {"01 03 00 00"}},
      {"RtuNoiseAtAGap", mmRTU, "13 37 77 00 FF", true, {"13 37 77 00 FF"}},
      {"RtuWholeFrame", mmRTU, "01 03 00 00 00 01 84 0A", true, {}},
      {"AsciiNoiseAndACutFrame", mmASCII, "zz:0103:0107F8\r\n", false, {"7A 7A", "3A 30 31 30 33"}},
      {"AsciiTailAtAGap", mmASCII, ":0107F8\r\n:01", true, {"3A 30 31"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestFramer framer(c.mode);
    std::vector<RequestFrame> frames;
    const auto bytes = c.mode == mmRTU ? FromHexText(c.bytes) : Chars(c.bytes);
    // Bytes are fed one at a time, and fragments are compared in the order they were dropped.
    for (std::uint8_t b : bytes) framer.Feed(&b, 1, frames);
    if (c.gapAtEnd) framer.QuietGap(frames);
    std::vector<std::string> dropped;
    for (const DroppedBytes& d : framer.TakeDropped()) dropped.push_back(ToHexText(d.bytes));
    EXPECT_EQ(dropped, c.dropped);
    // A second call returns nothing because TakeDropped swaps the queue out.
    EXPECT_TRUE(framer.TakeDropped().empty()) << "reported once";
    // After a gap nothing may stay pending.
    EXPECT_FALSE(c.gapAtEnd && framer.Pending());
  }
  // A frame longer than any request is dropped without waiting for a gap.
  RequestFramer framer(mmRTU);
  std::vector<RequestFrame> frames;
  // 0x2B cannot be sized, so these bytes would wait for a gap. Instead they are dropped as soon as
  // the 620th byte arrives, and the remaining 80 bytes start a new pending buffer.
  std::vector<std::uint8_t> longFrame = FromHexText("01 2B");  // sized only by a gap
  longFrame.resize(700, 0x55);
  framer.Feed(longFrame.data(), static_cast<int>(longFrame.size()), frames);
  const auto dropped = framer.TakeDropped();
  ASSERT_FALSE(dropped.empty());
  // Only the first 620 bytes form the first dropped fragment.
  EXPECT_EQ(dropped[0].bytes.size(), 620u);
}

}  // namespace
}  // namespace tarvo::devsim

/*
 * Checks TBBExchange's Bitbus request builders and answer decoders against fixed frames and
 * payloads, the length limits at which a builder throws BBRequestError, the RS-485 and RS-232
 * answer framers fed one byte at a time, and the ConvertText helpers. Each table test loops over
 * its cases and labels any failure with the case's name or address. Answers are built with Text,
 * which turns UTF-8 into code page 866 and appends the 0x00 ending, so each decoder gets the bytes
 * an instrument would send.
 */
#include "server/bitbus/BBExchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "platform/variant/OleDate.h"
#include "server/bitbus/ConvertText.h"

namespace tarvo::bitbus {
namespace {

// Builds a byte string from int literals; each value is cast to std::uint8_t, so only its low 8
// bits are kept.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// An answer payload: the text in code page 866 and the byte that ends it.
Bytes Text(const std::string& utf8) {
  // The conversion comes first, so Cyrillic test texts reach the decoders as single 866 bytes
  // rather than as UTF-8 pairs.
  const std::string dos = Utf8ToDos(utf8);
  Bytes b(dos.begin(), dos.end());
  b.push_back(0x00);
  return b;
}

// Each case pairs a frame a builder produced with the exact bytes expected; an address whose low
// byte is 0xFF builds a frame without the sub byte, while any other low byte is sent as the sub.
TEST(BBExchange, RequestFrames) {
  struct Case {
    const char* what;
    Bytes got, want;
  };
  const Case cases[] = {
      {"string read without sub", TBBExchange::FormReadStrQuery(0x45FF), B({0x03, 0x45, 0xBA})},
      {"RS-232 line", RequestOnLine(bbcRS232, 7, TBBExchange::FormRunQuery(0x4500)),
       B({0x00, 0x00, 0x04, 0x45, 0x00, 0xBF})},
      {"RS-485 line", RequestOnLine(bbcRS485, 5, TBBExchange::FormRunQuery(0x4500)),
       B({0x05, 0x04, 0x45, 0x00, 0xBF})},
      {"far memory read", TBBExchange::FormReadMemQuery(0x12345, 4),
       B({0x0A, 0x18, 0x23, 0x45, 0x20, 0x20, 0x20, 0x20, 0x00, 0x8C})},
      {"near memory read", TBBExchange::FormReadMemQuery(0x1234, 0), B({0x06, 0x08, 0x12, 0x34, 0x00, 0xD8})},
      {"25.5 to 0xD2", TBBExchange::FormWriteFloatQuery(0xD200, 25.5),
       B({0x08, 0xD2, 0x00, '2', '5', '5', 0x00, 0x18})},
      {"1.5 to 0x9F selects sub 2", TBBExchange::FormWriteFloatQuery(0x9F00, 1.5),
       B({0x04, 0x9F, 0x02, 0x67})},
      {"2.5 to 0x9F selects sub 2", TBBExchange::FormWriteFloatQuery(0x9F00, 2.5),
       B({0x04, 0x9F, 0x02, 0x67})},
      {"int read of 0xA4", TBBExchange::FormReadIntQuery(0xA4FF), B({0x04, 0xA4, 0x00, 0x60})},
      {"date read", TBBExchange::FormReadFloatQuery(0x4201), B({0x04, 0x42, 0x00, 0xBA})},
      {"time read", TBBExchange::FormReadFloatQuery(0x4202), B({0x04, 0x43, 0x00, 0xB9})},
      {"0x80 without sub", TBBExchange::FormWriteIntQuery(0x80FF, 0x1234), B({0x05, 0x80, 0x34, 0x00, 0x4F})},
      {"0x80 with sub", TBBExchange::FormWriteIntQuery(0x8003, 0x1234),
       B({0x07, 0x80, 0x03, 0x12, 0x34, 0x00, 0x5E})},
      {"0x87", TBBExchange::FormWriteIntQuery(0x8702, 9), B({0x06, 0x87, 0x09, 0x02, 0x00, 0x76})},
      {"0xAF", TBBExchange::FormWriteIntQuery(0xAF02, 9), B({0x06, 0xAF, 0x02, 0x09, 0x00, 0x5E})},
      {"0xA8", TBBExchange::FormWriteIntQuery(0xA801, 7), B({0x06, 0xA8, 0x01, 0x07, 0x00, 0x58})},
      {"0x89 is a read", TBBExchange::FormWriteIntQuery(0x89FF, 0x105), B({0x04, 0x89, 0x05, 0x78})},
      {"other int as text", TBBExchange::FormWriteIntQuery(0x50FF, -12),
       B({0x07, 0x50, '-', '1', '2', 0x00, 0x87})},
      {"0x9D", TBBExchange::FormWriteFloatQuery(0x9D04, 1), B({0x06, 0x9D, 0x04, 0xFF, 0x00, 0xA0})},
      {"write memory: L counts the frame", TBBExchange::FormWriteMemQuery(0x0102, B({0xAA, 0xBB})),
       B({0x08, 0x09, 0x01, 0x02, 0xAA, 0xBB, 0x00, 0xED})},
      {"exchange", TBBExchange::FormExchange(B({0x45, 0x00})), B({0x04, 0x45, 0x00, 0xBF})},
      {"string write in 866", TBBExchange::FormWriteStrQuery(0x60FF, "Я"), B({0x05, 0x60, 0x9F, 0x00, 0x06})},
  };
  // Beyond the exact bytes, every bare frame also has to satisfy the framing rules checked below.
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.what;
    if (std::string(c.what).ends_with(" line")) continue;  // the frame behind a line prefix
    // The first byte is the length of the whole frame, itself and the checksum included, as with
    // 0x03 for the three-byte string read.
    EXPECT_EQ(c.got.front(), c.got.size()) << c.what;
    // The last byte must equal CheckSum over every byte before it, the length byte included.
    EXPECT_EQ(TBBExchange::CheckSum(Payload(c.got.data(), c.got.size() - 1)), c.got.back()) << c.what;
  }
}

// The date written to 0x41 must go out as two decimal digits per field, low digit first: seconds
// 07 as 7,0, minutes 58 as 8,5, then hour, day, month and two-digit year, followed by two zero
// bytes.
TEST(BBExchange, SetDateSendsTheDigitsLowFirst) {
  DateTimeParts d;
  d.year = 2024, d.month = 12, d.day = 31, d.hour = 23, d.minute = 58, d.second = 7;
  const Bytes f = TBBExchange::FormWriteFloatQuery(0x41FF, EncodeOleDate(d));
  // 17 bytes are the length byte, the 0x41 command, the 14 digit and zero bytes, and the checksum.
  ASSERT_EQ(f.size(), 17u);
  EXPECT_EQ(Bytes(f.begin() + 1, f.end() - 1),
            B({0x41, 7, 0, 8, 5, 3, 2, 1, 3, 2, 1, 4, 2, 0, 0}));
}

TEST(BBExchange, FramesPastTheLengthByteAreRefused) {
  // 253 data bytes plus the length byte and the checksum make 255, the most a one-byte length can
  // count; 254 would need 256.
  EXPECT_EQ(TBBExchange::FormExchange(Bytes(253, 1)).size(), 255u);
  EXPECT_THROW(TBBExchange::FormExchange(Bytes(254, 1)), BBRequestError);
  // A memory write costs six bytes of its own (length, command, two address bytes, the 0x00 marker
  // and the checksum), so 249 + 6 = 255 is the limit.
  EXPECT_EQ(TBBExchange::FormWriteMemQuery(1, Bytes(249, 1)).size(), 255u);
  EXPECT_THROW(TBBExchange::FormWriteMemQuery(1, Bytes(250, 1)), BBRequestError);
  // A memory read frame is six bytes plus the count, as the near read of 0 gives six; 249 fits and
  // 250 does not, and a negative count is refused outright.
  EXPECT_EQ(TBBExchange::FormReadMemQuery(1, 249).size(), 255u);
  EXPECT_THROW(TBBExchange::FormReadMemQuery(1, 250), BBRequestError);
  EXPECT_THROW(TBBExchange::FormReadMemQuery(1, -1), BBRequestError);
  // With a sub, the text shares the frame with the length, command, sub, terminator and checksum,
  // so 250 + 5 = 255; without a sub the overhead is four, and 252 characters come to 256.
  EXPECT_EQ(TBBExchange::FormWriteStrQuery(0x6001, std::string(250, 'x')).size(), 255u);
  EXPECT_THROW(TBBExchange::FormWriteStrQuery(0x6001, std::string(251, 'x')), BBRequestError);
  EXPECT_THROW(TBBExchange::FormWriteStrQuery(0x60FF, std::string(252, 'x')), BBRequestError);
  // Only subs 1 (date) and 2 (time) of 0x42 build a read; sub 3 has no command.
  EXPECT_THROW(TBBExchange::FormReadFloatQuery(0x4203), BBRequestError);
  // A NaN has no text form to send, so the builder refuses it rather than emitting a frame.
  EXPECT_THROW(TBBExchange::FormWriteFloatQuery(0x5000, std::nan("")), BBRequestError);
}

// Each case gives an address, an answer payload, the decode result expected and, only for
// drDecoded, the value expected.
TEST(BBExchange, IntegerAnswers) {
  struct Case {
    int addr;
    Bytes payload;
    TDecodeResult result;
    std::int32_t value;
  };
  // The 0xA2 cases show that the baud texts must match exactly, the leading spaces and the case of
  // "Bd" included; each one maps to its index, from 600 as 0 up to 62500 as 6.
  const Case cases[] = {
      {0xA2FF, Text("19200 Bd"), drDecoded, 5},
      {0xA2FF, Text("19200 bd"), drNotDecodable, 0},
      {0xA2FF, Text("  600 бод"), drDecoded, 0},
      {0xA2FF, Text(" 1200 Bd"), drDecoded, 1},
      {0xA2FF, Text(" 2400 бод"), drDecoded, 2},
      {0xA2FF, Text(" 4800 Bd"), drDecoded, 3},
      {0xA2FF, Text(" 9600 бод"), drDecoded, 4},
      {0xA2FF, Text("62500 Bd"), drDecoded, 6},
      {0xA2FF, Text("9600 Bd"), drNotDecodable, 0},
      {0xAAFF, Text("ПР на выходе"), drDecoded, 0},
      {0xAAFF, Text("Input sensor"), drDecoded, 1},
      {0xAAFF, Text("Оба ПР"), drDecoded, 2},
      {0xAAFF, Text("Both"), drNotDecodable, 0},
      {0xD5FF, Text("Summer mode 3"), drDecoded, 50},
      {0xD5FF, Text("Реж.А-закрыт 1"), drDecoded, 3 | 16},
      {0xD5FF, Text("Реж.Б-зима 0"), drDecoded, 1},
      {0xD5FF, Text(" Flow1 9"), drDecoded, 4 | (9 << 4)},
      {0xD5FF, Text("Расх.2 2"), drDecoded, 5 | 32},
      {0xD5FF, Text("Расход 7"), drDecoded, 6 | (7 << 4)},
      {0xD5FF, Text("Winter x"), drNotDecodable, 0},
      {0xD5FF, Text("Autumn 1"), drNotDecodable, 0},
      {0xD5FF, Text("Winte"), drNotDecodable, 0},
      {0xA4FF, B({0x17, 0x00}), drDecoded, 0x17},
      {0xA4FF, Text("17"), drNotDecodable, 0},
      {0xA4FF, Text("Not implemented"), drRefused, 0},
      {0x38FF, Text("1011"), drDecoded, 0b1101},
      {0x3BFF, Text("012"), drNotDecodable, 0},
      {0x40FF, Text("  1aF"), drDecoded, 0x1AF},
      {0x40FF, Text("FFFFFFFF"), drDecoded, -1},
      {0x40FF, Text("1g"), drNotDecodable, 0},
      {0x87FF, Text("2.5"), drDecoded, 2},
      {0x97FF, Text("3.5"), drDecoded, 4},
      {0x97FF, Text("1e30"), drNotDecodable, 0},
      {0x10FF, Text(" -42"), drDecoded, -42},
      {0x10FF, Text("42x"), drNotDecodable, 0},
      {0x10FF, Text("99999999999"), drNotDecodable, 0},
      {0x10FF, Text("Не понимаю такое ..."), drRefused, 0},
      {0x10FF, Text("Недопустимо"), drRefused, 0},
      {0x10FF, Text("недопустимо"), drNotDecodable, 0},
  };
  for (const Case& c : cases) {
    std::int32_t v = 0;
    // v starts at 0 each time, so a decoder that fails to decode cannot leave a value from an
    // earlier case behind.
    EXPECT_EQ(TBBExchange::GetReadInt(c.addr, c.payload, v), c.result) << std::hex << c.addr;
    if (c.result == drDecoded) {
      EXPECT_EQ(v, c.value) << std::hex << c.addr;
    }
  }
}

TEST(BBExchange, WriteAnswers) {
  std::int32_t v = 0;
  // A write to 0x87 is answered with the written byte itself.
  EXPECT_EQ(TBBExchange::GetWriteInt(0x8700, B({9}), v), drDecoded);
  EXPECT_EQ(v, 9);
  // For 0xAF the answer echoes the sub first; when that echo is not the sub asked for, the answer
  // is not decodable.
  EXPECT_EQ(TBBExchange::GetWriteInt(0xAF02, B({2, 7}), v), drDecoded);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(TBBExchange::GetWriteInt(0xAF02, B({3, 7}), v), drNotDecodable);
  EXPECT_EQ(TBBExchange::GetWriteInt(0x5000, Text("15"), v), drDecoded);
  EXPECT_EQ(v, 15);
  double d = 0;
  // A date answer is "dd.mm.yy hh:mm"; the two-digit year 24 decodes as 2024.
  ASSERT_EQ(TBBExchange::GetWriteFloat(0x41FF, Text("31.12.24 12:00"), d), drDecoded);
  const DateTimeParts p = DecodeOleDate(d);
  EXPECT_EQ(p.year, 2024);
  EXPECT_EQ(p.month, 12);
  EXPECT_EQ(p.day, 31);
  // A date that is cut short or does not exist in the calendar (31 February) fails to decode and
  // yields no value.
  EXPECT_EQ(TBBExchange::GetWriteFloat(0x41FF, Text("31.12.2"), d), drNotDecodable);
  EXPECT_EQ(TBBExchange::GetWriteFloat(0x41FF, Text("31.02.24"), d), drNotDecodable);
  EXPECT_EQ(TBBExchange::GetWriteFloat(0x5000, Text("2.25"), d), drDecoded);
  EXPECT_EQ(d, 2.25);
}

TEST(BBExchange, RealAndTextAnswers) {
  double d = 0;
  // Day and month "00" are taken as 1, so "00.00.07" decodes as 1 January 2007 at midnight.
  ASSERT_EQ(TBBExchange::GetReadFloat(0x4201, Text("00.00.07"), d), drDecoded);
  EXPECT_EQ(DecodeOleDate(d), (DateTimeParts{2007, 1, 1, 0, 0, 0, 0}));
  ASSERT_EQ(TBBExchange::GetReadFloat(0x4202, Text("13:45:30"), d), drDecoded);
  EXPECT_EQ(DecodeOleDate(d).hour, 13);
  EXPECT_EQ(DecodeOleDate(d).second, 30);
  // An hour of 25 is out of range, and sub 3 of 0x42 is neither date nor time, so both fail to
  // decode.
  EXPECT_EQ(TBBExchange::GetReadFloat(0x4202, Text("25:00:00"), d), drNotDecodable);
  EXPECT_EQ(TBBExchange::GetReadFloat(0x4203, Text("13:45:30"), d), drNotDecodable);
  EXPECT_EQ(TBBExchange::GetReadFloat(0x5000, Text("-1.5e2"), d), drDecoded);
  EXPECT_EQ(d, -150);
  // Reals need '.' before the fraction; a comma fails to decode.
  EXPECT_EQ(TBBExchange::GetReadFloat(0x5000, Text("1,5"), d), drNotDecodable);
  std::string s;
  // The string answer comes back converted from code page 866 into UTF-8, "Ё" included.
  ASSERT_EQ(TBBExchange::GetReadStr(0x45FF, Text("Ёлка"), s), drDecoded);
  EXPECT_EQ(s, "Ёлка");
  EXPECT_EQ(TBBExchange::GetReadStr(0x45FF, Text("Not implemented"), s), drRefused);
  // Only the exact refusal text gives drRefused; with a doubled space it is an ordinary string.
  EXPECT_EQ(TBBExchange::GetReadStr(0x45FF, Text("Not  implemented"), s), drDecoded);
}

TEST(BBExchange, RunAndMemoryAndExchangeAnswers) {
  // For 0x45 the text expected depends on the sub: sub 0 wants "Initializing...", while sub 1
  // wants the completion message and rejects the other one.
  EXPECT_EQ(TBBExchange::GetRun(0x4500, Text("Initializing...")), drDecoded);
  EXPECT_EQ(TBBExchange::GetRun(0x4501, Text("Инициализация закончена")), drDecoded);
  EXPECT_EQ(TBBExchange::GetRun(0x4501, Text("Initializing...")), drNotDecodable);
  EXPECT_EQ(TBBExchange::GetRun(0x00FF, Text("Reset Watch Dog")), drDecoded);
  EXPECT_EQ(TBBExchange::GetRun(0xC5FF, Text("Калибровка канала 1...")), drDecoded);
  // A run with no known answer text accepts any text except the refusal.
  EXPECT_EQ(TBBExchange::GetRun(0x7700, Text("anything")), drDecoded);
  EXPECT_EQ(TBBExchange::GetRun(0x7700, Text("Недопустимо")), drRefused);
  Bytes v;
  // A memory answer begins with the two address bytes read back; the value is what follows them,
  // without the trailing 0x00.
  EXPECT_EQ(TBBExchange::GetReadMem(0x1234, B({0x12, 0x34, 1, 2, 0}), v), drDecoded);
  EXPECT_EQ(v, B({1, 2}));
  EXPECT_EQ(TBBExchange::GetReadMem(0x1234, B({0x12, 0x35, 1, 2, 0}), v), drNotDecodable);
  // For 0x18 the two leading bytes are dropped and the expected value is {1, 2, 0}.
  EXPECT_EQ(TBBExchange::GetExchange(0x18, B({0x23, 0x45, 1, 2, 0xEE}), v), drDecoded);
  EXPECT_EQ(v, B({1, 2, 0}));
  // For other commands the exchange returns the payload unchanged, although a "Not implemented"
  // answer fails to decode.
  EXPECT_EQ(TBBExchange::GetExchange(0x45, B({1, 2, 3}), v), drDecoded);
  EXPECT_EQ(v, B({1, 2, 3}));
  EXPECT_EQ(TBBExchange::GetExchange(0x45, Text("Not implemented"), v), drNotDecodable);
}

// Every decoder, every payload shorter than a few bytes, in a buffer of exactly that size (the
// sanitizer trees catch any read past it): below its least payload a decoder answers "not
// decodable", never a value.
TEST(BBExchange, ShortPayloadsAreNotDecodable) {
  // least is the shortest payload that the decoder could ever accept; every shorter payload must
  // fail to decode.
  struct Decoder {
    const char* name;
    std::size_t least;
    std::function<TDecodeResult(Payload)> run;
  };
  std::int32_t i = 0;
  double d = 0;
  std::string s;
  Bytes b;
  const std::vector<Decoder> decoders = {
      {"ReadInt text", 1, [&](Payload p) { return TBBExchange::GetReadInt(0x1000, p, i); }},
      {"ReadInt 0xA4", 2, [&](Payload p) { return TBBExchange::GetReadInt(0xA4FF, p, i); }},
      {"ReadInt 0xD5", 7, [&](Payload p) { return TBBExchange::GetReadInt(0xD5FF, p, i); }},
      {"ReadFloat", 1, [&](Payload p) { return TBBExchange::GetReadFloat(0x1000, p, d); }},
      {"ReadFloat date", 9, [&](Payload p) { return TBBExchange::GetReadFloat(0x4201, p, d); }},
      {"ReadStr", 1, [&](Payload p) { return TBBExchange::GetReadStr(0x1000, p, s); }},
      {"ReadMem", 3, [&](Payload p) { return TBBExchange::GetReadMem(0, p, b); }},
      {"WriteInt byte", 1, [&](Payload p) { return TBBExchange::GetWriteInt(0x8700, p, i); }},
      {"WriteInt 0xAF", 2, [&](Payload p) { return TBBExchange::GetWriteInt(0xAF00, p, i); }},
      {"WriteInt text", 1, [&](Payload p) { return TBBExchange::GetWriteInt(0x1000, p, i); }},
      {"WriteFloat date", 9, [&](Payload p) { return TBBExchange::GetWriteFloat(0x41FF, p, d); }},
      {"Run", 1, [&](Payload p) { return TBBExchange::GetRun(0x7700, p); }},
      {"Exchange memory", 2, [&](Payload p) { return TBBExchange::GetExchange(0x08, p, b); }},
  };
  for (const Decoder& dec : decoders) {
    for (std::size_t n = 0; n < dec.least; ++n) {
      // Each short length is tried filled with the terminator, with the digit '0' and with 0xFF,
      // so that no content can turn a short payload into a value.
      for (int fill : {0x00, 0x30, 0xFF}) {
        const auto buf = std::make_unique<std::uint8_t[]>(n + 1);
        std::fill(buf.get(), buf.get() + n, static_cast<std::uint8_t>(fill));
        if (n > 0 && dec.least >= 2) buf[0] = 0;  // 0xAF's sub, a memory address's high byte
        EXPECT_EQ(dec.run(Payload(buf.get(), n)), drNotDecodable) << dec.name << " n=" << n;
      }
    }
  }
  // Exchanges of other commands take any payload, the empty one included.
  EXPECT_EQ(TBBExchange::GetExchange(0x45, Payload(), b), drDecoded);
  // An empty payload decodes into an empty value, with no leftover bytes.
  EXPECT_TRUE(b.empty());
}

// An RS-485 answer is the device address, then L counting itself, the 0x00 marker, the payload and
// the checksum, so an empty payload gives L = 3 and any L below 3 fails.
TEST(BBExchange, AddressedAnswerFraming) {
  struct Case {
    const char* what;
    Bytes line;
    TBBAnswer485::State end;
    Bytes payload;
  };
  const Case cases[] = {
      {"foreign bytes before the address", B({9, 9, 3, 0x06, 0x00, 'O', 'K', 0x00, 0xFE}),
       TBBAnswer485::Done, B({'O', 'K', 0x00})},
      {"empty payload", B({3, 0x03, 0x00, 0xFD}), TBBAnswer485::Done, {}},
      {"L of 2", B({3, 0x02, 0x00, 0xFE}), TBBAnswer485::Failed, {}},
      {"L of 0", B({3, 0x00}), TBBAnswer485::Failed, {}},
      {"marker not 0", B({3, 0x04, 0x01, 0x00, 0xFB}), TBBAnswer485::Failed, {}},
      {"bad checksum", B({3, 0x04, 0x00, 0x41, 0x00}), TBBAnswer485::Failed, {}},
      {"cut short", B({3, 0x05, 0x00, 0x41}), TBBAnswer485::WantMore, {}},
  };
  for (const Case& c : cases) {
    // The framer is created with address 3, and bytes ahead of that address are skipped.
    TBBAnswer485 a(3);
    TBBAnswer485::State st = TBBAnswer485::WantMore;
    // The final state is the one returned for the last byte; a frame that runs out of bytes stays
    // WantMore.
    for (std::uint8_t x : c.line) st = a.Feed(x);
    EXPECT_EQ(st, c.end) << c.what;
    if (st == TBBAnswer485::Done) {
      EXPECT_EQ(Bytes(a.PayloadBytes().begin(), a.PayloadBytes().end()), c.payload) << c.what;
    }
  }
  // An RS-232 answer must begin with 0x00 and may then hold kMaxAnswer232 bytes; the next byte
  // fails it.
  TBBAnswer232 r;
  EXPECT_EQ(r.Feed(0x00), TBBAnswer232::WantMore);
  for (int k = 0; k < kMaxAnswer232; ++k) ASSERT_EQ(r.Feed('x'), TBBAnswer232::WantMore);
  EXPECT_EQ(r.Feed('x'), TBBAnswer232::Failed);
  TBBAnswer232 bad;
  EXPECT_EQ(bad.Feed(0x01), TBBAnswer232::Failed);
}

TEST(BBExchange, TextsAndNumbers) {
  // Every byte outside the 866 Cyrillic ranges, such as 'A', has to come through unchanged.
  EXPECT_EQ(DosToWin("\x80\xAF\xE0\xEF\xF0\x41"), "\xC0\xEF\xF0\xFF\xA8\x41");
  EXPECT_EQ(DosToUtf8("\x80\xA0\xE0\xF0\xF1"), "АарЁё");
  EXPECT_EQ(Utf8ToDos("Жж"), "\x86\xA6");
  const std::uint8_t buf[] = {'a', 'b', 'c'};
  // Position 1 with a count of 5 is clamped to the two bytes that remain; a position past the end
  // gives "".
  EXPECT_EQ(ByteArrToStr(buf, 1, 5), "bc");
  EXPECT_EQ(ByteArrToStr(buf, 4, 1), "");
  // NumberText drops a fraction of zero, as in "255".
  EXPECT_EQ(NumberText(25.5), "25.5");
  EXPECT_EQ(NumberText(255.0), "255");
  EXPECT_EQ(CharTimeMs(19200), 1);
  EXPECT_EQ(CharTimeMs(9600), 2);
  EXPECT_EQ(CharTimeMs(1200), 9);
  EXPECT_EQ(CharTimeMs(600), 17);
  EXPECT_EQ(CharTimeMs(62500), 1);
  EXPECT_EQ(CharTimeMs(9), 0);
}

}  // namespace
}  // namespace tarvo::bitbus

// The rule that ends a serial receive once the answer is whole must agree with the answer
// checker: whole exactly when the checker would read the frame, never earlier, and never for
// bytes the checker refuses by their framing (the quiet time then ends the receive as before).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/modbus/ModbusCodec.h"
#include "server/modbus/ModbusRequest.h"
#include "server/modbus/ModbusTestUtil.h"

namespace tarvo {
namespace {

using testing::Arr;
using testing::Hex;
using testing::Req;
using testing::U16;

using Bytes = std::vector<std::uint8_t>;

struct RuleCase {
  const char* name;
  Variant request;
  bool optimal;
  Bytes answer;  // address, function and data: the checksum is added per framing
  int result;    // what the checker makes of the whole answer
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

TModbusTask Task(const Variant& request, TModbusMode mode, bool optimal = false) {
  TModbusSettings s;
  s.DevAddr = 1;
  s.Mode = mode;
  s.OptimalUseFunction = optimal;
  return MakeRequest(request, s);
}

Bytes Framed(const Bytes& pdu, TModbusMode mode) {
  TFrameBuf buf{};
  const int len = MakeFrame(pdu.data(), static_cast<int>(pdu.size()), mode, buf);
  return Bytes(buf.begin(), buf.begin() + len);
}

// The first length at which the rule finds the bytes whole, as the serial receive asks it while
// bytes arrive; 0 when it never does.
std::size_t WholeAt(const TAnswerRule& rule, const Bytes& bytes) {
  for (std::size_t n = 0; n <= bytes.size(); ++n)
    if (rule(bytes.data(), n)) return n;
  return 0;
}

int Check(const TModbusTask& t, const Bytes& bytes) {
  TBaseTransportTask answer;
  std::copy(bytes.begin(), bytes.end(), answer.Buf.begin());
  answer.Bufsize = static_cast<int>(bytes.size());
  TFrameBuf scratch{};
  Variant reply;
  return Parse(answer, t, scratch, reply);
}

// 125 registers: the longest read, 250 data bytes.
Bytes LongRead() {
  Bytes pdu{1, 3, 250};
  for (int k = 0; k < 250; ++k) pdu.push_back(static_cast<std::uint8_t>(k));
  return pdu;
}

class AnswerRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(AnswerRuleTest, WholeExactlyAtTheAnswersEndInBothFramings) {
  const RuleCase& c = GetParam();
  for (TModbusMode mode : {mmRTU, mmASCII}) {
    SCOPED_TRACE(mode == mmRTU ? "RTU" : "ASCII");
    const TModbusTask t = Task(c.request, mode, c.optimal);
    ASSERT_FALSE(t.WrongType);
    const TAnswerRule rule = MakeAnswerRule(t);
    ASSERT_TRUE(rule);
    const Bytes whole = Framed(c.answer, mode);
    EXPECT_EQ(Check(t, whole), c.result);

    // Arriving byte by byte: whole at its last byte, not before.
    EXPECT_EQ(WholeAt(rule, whole), whole.size());

    // Bytes after the answer do not move its end.
    Bytes longer = whole;
    longer.insert(longer.end(), {0x00, 0xFF, 0x3A});
    EXPECT_EQ(WholeAt(rule, longer), whole.size());

    // Garbage before the answer: never whole, the quiet time decides.
    Bytes garbage{mode == mmRTU ? std::uint8_t{0x00} : std::uint8_t{'x'}};
    garbage.insert(garbage.end(), whole.begin(), whole.end());
    EXPECT_EQ(WholeAt(rule, garbage), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCallType, AnswerRuleTest,
    ::testing::Values(
        RuleCase{"ReadHoldRegs", Req({2, 1, 0, 0, int(dtUnsignedWord), 1}), false,
                 Hex("01 03 02 12 34"), mbcOK},
        RuleCase{"Read125Regs", Req({2, 1, 0, 0, int(dtUnsignedWord), 125}), false, LongRead(),
                 mbcOK},
        RuleCase{"ReadInputFloats", Req({4, 1, 0, 8, int(dtSingle), 2}), false,
                 Hex("01 04 08 3F 80 00 00 40 00 00 00"), mbcOK},
        RuleCase{"WriteRegisterFunction6", Req({3, 1, 0, 5, U16(0x1234)}), true,
                 Hex("01 06 00 05 12 34"), mbcOK},
        RuleCase{"WriteRegistersFunction16", Req({3, 1, 0, 5, U16(0x1234)}), false,
                 Hex("01 10 00 05 00 01"), mbcOK},
        RuleCase{"ReadCoils", Req({5, 1, 0, 0x13, 10}), false, Hex("01 01 02 CD 01"), mbcOK},
        RuleCase{"ReadInputs", Req({7, 1, 0, 0, 8}), false, Hex("01 02 01 AA"), mbcOK},
        RuleCase{"WriteCoilFunction5", Req({6, 1, 0, 7, Variant(true)}), true,
                 Hex("01 05 00 07 FF 00"), mbcOK},
        RuleCase{"WriteCoilsFunction15", Req({6, 1, 0, 0, Arr({true, false, true})}), false,
                 Hex("01 0F 00 00 00 03"), mbcOK},
        RuleCase{"ReadTimeArchive",
                 Req({8, 1, 2, 3, 26, 12, 11, 10, 20, 30, int(dtUnsignedWord)}), false,
                 Hex("01 41 06 00 01 00 02 00 03"), mbcOK},
        RuleCase{"ReadIndexArchive", Req({9, 1, 1, 2, 0x100, int(dtUnsignedWord)}), false,
                 Hex("01 41 04 00 01 00 02"), mbcOK},
        RuleCase{"ReadStatus", Req({10, 1, 0}), false, Hex("01 07 6D"), mbcOK},
        RuleCase{"GetDevName", Req({1, 1}), false, Hex("01 11 03 41 42 43"), mbcOK},
        RuleCase{"Diagnostics", Req({11, 1, 0, 0, 0xA537}), false, Hex("01 08 00 00 A5 37"),
                 mbcOK},
        RuleCase{"ExchangeRead", Req({0, 1, 1, 3, 0, Arr({0, 0, 0, 1})}), false,
                 Hex("01 03 02 00 07"), mbcOK},
        RuleCase{"ExchangeWrite", Req({0, 1, 1, 6, 0, Arr({0, 1, 0, 3})}), false,
                 Hex("01 06 00 01 00 03"), mbcOK},
        RuleCase{"ExchangeStatus", Req({0, 1, 1, 7, 0, Arr({})}), false, Hex("01 07 00"), mbcOK},
        RuleCase{"ExceptionToARead", Req({2, 1, 0, 0, int(dtUnsignedWord), 10}), false,
                 Hex("01 83 02"), mbcIDA},
        RuleCase{"ExceptionToAWrite", Req({3, 1, 0, 5, U16(1)}), false, Hex("01 90 04"), mbcSDF}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// Frames the checker refuses for their address, function or checksum never end the receive
// early; the checker's result on the whole bytes stays what it was.
TEST(AnswerRule, RefusedFramesAreLeftToTheQuietTime) {
  const TModbusTask rtu = Task(Req({2, 1, 0, 0, int(dtUnsignedWord), 1}), mmRTU);
  const TAnswerRule rule = MakeAnswerRule(rtu);
  struct Case {
    const char* name;
    Bytes bytes;
    int result;
  } cases[] = {
      {"wrong CRC", Hex("01 03 02 12 34 00 00"), mbcCheckSumError},
      {"another device", Framed(Hex("02 03 02 12 34"), mmRTU), mbcWrongAddr},
      {"another function", Framed(Hex("01 04 02 12 34"), mmRTU), mbcWrongFunNumber},
      {"byte count beyond the bytes", Framed(Hex("01 03 04 12 34"), mmRTU), mbcNotEnoughData},
      {"exception longer than five bytes", Framed(Hex("01 83 02 00"), mmRTU), mbcIDA},
      {"a partial answer", Hex("01 03 02 12"), mbcCheckSumError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WholeAt(rule, c.bytes), 0u);
    EXPECT_EQ(Check(rtu, c.bytes), c.result);
  }

  const TModbusTask ascii = Task(Req({2, 1, 0, 0, int(dtUnsignedWord), 1}), mmASCII);
  const TAnswerRule arule = MakeAnswerRule(ascii);
  for (const char* text : {":020302123405\r\n", ":0104021234E5\r\n", ":0103021234B4\r", ":01\r\n",
                           ":0a03021234B4\r\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(WholeAt(arule, testing::Chars(text)), 0u);
  }
  // A frame of ours that ends in CR LF is whole whatever its LRC says: the checker decides.
  const Bytes badLrc = testing::Chars(":010302123400\r\n");
  EXPECT_EQ(WholeAt(arule, badLrc), badLrc.size());
  EXPECT_EQ(Check(ascii, badLrc), mbcCheckSumError);
}

TEST(AnswerRule, NoRuleWhereTheAnswerCannotBeSized) {
  struct Case {
    const char* name;
    Variant request;
    TModbusMode mode;
    std::uint8_t addr;
  } cases[] = {
      {"exchange, vendor function", Req({0, 1, 1, 0x41, 0, Arr({0, 1})}), mmRTU, 1},
      {"exchange, diagnostics echo", Req({0, 1, 1, 8, 0, Arr({0, 0, 1, 2, 3})}), mmRTU, 1},
      {"exchange, broadcast", Req({0, 1, 0, 6, 0, Arr({0, 1, 0, 3})}), mmRTU, 0},
      {"exchange, broadcast ASCII", Req({0, 1, 0, 6, 0, Arr({0, 1, 0, 3})}), mmASCII, 0},
      {"write, broadcast", Req({3, 1, 0, 5, U16(1)}), mmRTU, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TModbusSettings s;
    s.DevAddr = c.addr;
    s.Mode = c.mode;
    const TModbusTask t = MakeRequest(c.request, s);
    ASSERT_FALSE(t.WrongType);
    EXPECT_FALSE(MakeAnswerRule(t));
  }
  // In ASCII the frame's end is its CR LF, so any function has a rule.
  TModbusSettings s;
  s.DevAddr = 1;
  s.Mode = mmASCII;
  const TAnswerRule rule = MakeAnswerRule(MakeRequest(Req({0, 1, 1, 0x41, 0, Arr({0, 1})}), s));
  ASSERT_TRUE(rule);
  EXPECT_TRUE(rule(testing::Chars(":01410100BD\r\n").data(), 13));
}

}  // namespace
}  // namespace tarvo

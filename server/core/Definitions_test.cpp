/*
 * Exercises the code tables, the reply array builder and the master property readers through their
 * public functions only. The reply test traces one request through several result codes and checks
 * both the element values and their Variant types, since clients read the types. The master
 * property tests build a valid seven-element array and then alter one element at a time, so each
 * refusal is tied to a single bad input.
 */
#include <gtest/gtest.h>

#include "server/core/Definitions.h"
#include "server/core/MasterProps.h"
#include "server/core/ReplyArray.h"

namespace tarvo {
namespace {

TEST(Definitions, DisplayNames) {
  EXPECT_EQ(TransportTypeName(ttRS232), "RS232");
  EXPECT_EQ(TransportTypeName(ttRS485), "RS485");
  EXPECT_EQ(TransportTypeName(ttModem), "Модемное соединение");
  EXPECT_EQ(TransportTypeName(ttTFTP), "TrivialFTP");
  EXPECT_EQ(TransportTypeName(ttUSB), "USB");
  EXPECT_EQ(TransportTypeName(ttTCP), "ModbusTCP");
  EXPECT_EQ(TransportTypeName(ttTCPRaw), "TCP");
  EXPECT_EQ(TransportTypeName(7), "");
  EXPECT_EQ(MasterTypeName(mtMB), "Modbus");
  EXPECT_EQ(MasterTypeName(mtBB), "Bitbus");
  EXPECT_EQ(ResultName(mbcIDA), "mbcIDA");
  EXPECT_EQ(ResultName(mbcWrongArchTime), "mbcWrongArchTime");
  EXPECT_EQ(ResultName(20), "");
}

TEST(Definitions, ResultTexts) {
  EXPECT_EQ(ResultText(0), "Команда выполнена успешно");
  EXPECT_EQ(ResultText(11), "Недопустимый адрес данных (2)");
  EXPECT_EQ(ResultText(18), "Отсутствует соединение");
  EXPECT_EQ(ResultText(19), "Не совпадает время архивной записи");
  // 17 has a name but no text, and 20 and -1 are outside the table; all three must give "".
  for (int none : {17, 20, -1}) EXPECT_EQ(ResultText(none), "") << none;
}

// A reply carries a value only for a successful read from a non-zero address; a failure, a write
// or broadcast address 0 leaves it VT_EMPTY, and mbcNoTransport gives VT_NULL. The result element
// is VT_I4 for most codes but a byte for mbcWrongType and mbcNoTransport.
TEST(ReplyArray, ElementTypesAndValueRules) {
  struct Case {
    std::uint8_t callType, devAddr;
    std::int32_t result;
    VarType valueVt, resultVt;
  } cases[] = {
      {mbReadHoldRegs, 1, mbcOK, VT_UI2, VT_I4},
      {mbReadHoldRegs, 1, mbcNoAnswer, VT_EMPTY, VT_I4},
      {mbReadHoldRegs, 1, mbcWrongType, VT_EMPTY, VT_UI1},
      {mbReadHoldRegs, 1, mbcNoTransport, VT_NULL, VT_UI1},
      {mbReadHoldRegs, 0, mbcOK, VT_EMPTY, VT_I4},  // broadcast: nothing came back
      {mbWriteHoldRegs, 1, mbcOK, VT_EMPTY, VT_I4},
      {mbWriteHoldCoils, 1, mbcOK, VT_EMPTY, VT_I4},
  };
  for (const Case& c : cases) {
    // QID -5 checks that a negative QID is echoed unchanged; function 3 and the uint16 value 7 are
    // the same in every case.
    Variant r = MakeReply(c.callType, -5, c.devAddr, 3, Variant(std::uint16_t{7}), c.result);
    const SafeArray& a = r.Array();
    ASSERT_EQ(a.Lower(), 0);
    ASSERT_EQ(a.Count(), 6u);
    EXPECT_EQ(a.At(riCallType), Variant(c.callType));
    EXPECT_EQ(a.At(riQID), Variant(std::int32_t{-5}));
    EXPECT_EQ(a.At(riDevAddr), Variant(c.devAddr));
    // The function number passed as an int comes back as a byte.
    EXPECT_EQ(a.At(riFunNum), Variant(std::uint8_t{3}));
    EXPECT_EQ(a.At(riValue).vt(), c.valueVt) << int(c.callType) << " " << c.result;
    EXPECT_EQ(a.At(riResult).vt(), c.resultVt) << c.result;
    // Whatever width the result has, reading it as int32 must give back the code.
    EXPECT_EQ(a.At(riResult).ToInt32(), c.result);
  }
}

Variant Props(std::vector<Variant> items) { return Variant(SafeArray::Of(VT_VARIANT, std::move(items))); }

TEST(MasterProps, ReadsElementsOneToSix) {
  // Parity is given as the string "2" and must still read as mpEven, so a textual number is
  // accepted.
  Variant p = Props({Variant(0), Variant(0x1F7), Variant(1), Variant("2"), Variant(3), Variant(true),
                     Variant(false)});
  EXPECT_EQ(ReadMasterType(p), 0);
  TModbusSettings s = ReadModbusSettings(p);
  EXPECT_EQ(s.DevAddr, 0xF7);  // low 8 bits kept
  EXPECT_EQ(s.Mode, mmASCII);
  EXPECT_EQ(s.Parity, mpEven);
  EXPECT_EQ(s.Retries, 3);
  EXPECT_TRUE(s.AdjustToWord);
  EXPECT_FALSE(s.OptimalUseFunction);
}

TEST(MasterProps, RefusesWhatCannotBeRead) {
  const Variant good[] = {Variant(0), Variant(1), Variant(0), Variant(0), Variant(1), Variant(false),
                          Variant(false)};
  // Copies the good array and replaces element k only, so each expectation below tests one bad
  // element.
  auto with = [&](int k, Variant v) {
    std::vector<Variant> items(std::begin(good), std::end(good));
    items[k] = std::move(v);
    return Props(items);
  };
  EXPECT_THROW(ReadModbusSettings(with(2, Variant(2))), VariantError);   // no such framing
  EXPECT_THROW(ReadModbusSettings(with(3, Variant(3))), VariantError);   // no such parity
  EXPECT_THROW(ReadModbusSettings(with(4, Variant(-1))), VariantError);  // negative attempts
  EXPECT_THROW(ReadModbusSettings(with(5, Variant("maybe"))), VariantError);
  // Too few elements, a scalar instead of an array, an array built with other bounds and an array
  // with two bound pairs must all throw VariantError.
  EXPECT_THROW(ReadModbusSettings(Props({Variant(0), Variant(1)})), VariantError);
  EXPECT_THROW(ReadModbusSettings(Variant(5)), VariantError);
  SafeArray fromOne(VT_VARIANT, 1, 7);
  EXPECT_THROW(ReadModbusSettings(Variant(fromOne)), VariantError);
  EXPECT_THROW(ReadMasterType(Variant(SafeArray(VT_VARIANT, {{0, 7}, {0, 1}}))), VariantError);
}

}  // namespace
}  // namespace tarvo

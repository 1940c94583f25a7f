/*
 * Checks the reply formatters against fixed expected strings. ReplyOutput runs a table of reply
 * shapes through text and JSON with the default style, where nothing is numbered and no words are
 * reordered. OptionOutput parses real command lines with ParseCtlOptions and builds the style with
 * StyleOf. This tests register numbering, hex, word order and CSV columns as a user's options
 * produce them. The remaining tests cover malformed replies, CsvTime under a changed TZ, ValueJson
 * on every scalar kind and on nesting, and one reply decoded by the Modbus codec from a device
 * answer.
 */
#include "tools/tarvoctl/CtlFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/variant/OleDate.h"
#include "server/core/ReplyArray.h"
#include "server/modbus/ModbusCodec.h"
#include "server/modbus/ModbusRequest.h"
#include "tools/tarvoctl/CtlArrays.h"
#include "tools/tarvoctl/CtlOptions.h"

namespace tarvo::ctl {
namespace {

// A 1-D variant array: a record's fields, a list of coils, or a malformed reply of the wrong
// length.
Variant Arr(std::vector<Variant> items) { return Variant(SafeArray::Of(VT_VARIANT, items)); }

// A 2-D variant array of rows × fields, the shape of several records. The field count comes from
// rows[0], so every row is expected to have that many fields and rows must not be empty.
Variant Records(std::vector<std::vector<Variant>> rows) {
  SafeArray a(VT_VARIANT, {{0, static_cast<std::uint32_t>(rows.size())},
                           {0, static_cast<std::uint32_t>(rows[0].size())}});
  // Each field is set by its row and column index; both dimensions start at zero.
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t f = 0; f < rows[r].size(); ++f) a.Set(r, f, rows[r][f]);
  return Variant(std::move(a));
}

// An OLE date with zero milliseconds, for values that print as "YYYY-MM-DD hh:mm:ss".
Variant Date(int y, int mo, int d, int h, int mi, int s) {
  return Variant::Date(EncodeOleDate({y, mo, d, h, mi, s, 0}));
}

// One shape of reply, with the text and the JSON expected under the default ReplyStyle.
struct ReplyCase {
  const char* name;
  Variant reply;
  const char* text;
  const char* json;
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// Parameterised over ReplyCase; each case runs as its own test under the "Shapes" prefix.
class ReplyOutput : public ::testing::TestWithParam<ReplyCase> {};

// Both formatters run with their default style, so the value prints as stored and the JSON never
// carries "reg".
TEST_P(ReplyOutput, TextAndJson) {
  const ReplyCase& c = GetParam();
  EXPECT_EQ(FormatReplyText(c.reply), c.text);
  EXPECT_EQ(FormatReplyJson(c.reply), c.json);
}

// Text prints NaN as "nan" and infinities with their sign. JSON prints null for all of them, as
// the RecordsAsRows and RecordWithTime cases expect.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// MakeReply's arguments follow the element order that ReadHead reads: call, qid, address,
// function, value, result. The cases cover many call types, a negative qid, and an Empty value
// ("empty") against a Null one ("null"). An unknown call 200 prints as its number. An unknown
// result 42 prints as "unknown" with an empty text, which the text line then omits. Quotes,
// backslashes and control characters are escaped in both formats, and bytes that are not UTF-8
// come out as replacement characters.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ReplyOutput,
    ::testing::Values(
        ReplyCase{"Scalar", MakeReply(2, 1, 1, 3, Variant(std::uint16_t{10}), 0),
                  "mbReadHoldRegs qid=1 addr=1 fn=3 result=0 mbcOK \"Команда выполнена успешно\" "
                  "value=10",
                  R"({"call":2,"qid":1,"addr":1,"fn":3,"result":0,)"
                  R"("result_name":"mbcOK","result_text":"Команда выполнена успешно","value":10})"},
        ReplyCase{"SignedValues",
                  MakeReply(4, -5, 247, 4,
                            Variant(SafeArray::Of(VT_I2, {Variant(std::int16_t{-32768}),
                                                          Variant(std::int16_t{7})})),
                            0),
                  "mbReadInputRegs qid=-5 addr=247 fn=4 result=0 mbcOK \"Команда выполнена "
                  "успешно\" value=[-32768,7]",
                  R"({"call":4,"qid":-5,"addr":247,"fn":4,"result":0,)"
                  R"("result_name":"mbcOK","result_text":"Команда выполнена успешно",)"
                  R"("value":[-32768,7]})"},
        ReplyCase{"Unsigned32", MakeReply(2, 1, 1, 3, Variant(std::uint32_t{4294967295u}), 0),
                  "mbReadHoldRegs qid=1 addr=1 fn=3 result=0 mbcOK \"Команда выполнена успешно\" "
                  "value=4294967295",
                  R"({"call":2,"qid":1,"addr":1,"fn":3,"result":0,)"
                  R"("result_name":"mbcOK","result_text":"Команда выполнена успешно",)"
                  R"("value":4294967295})"},
        ReplyCase{"OneRecord",
                  MakeReply(2, 1, 1, 3, Arr({Variant(std::uint32_t{7}), Variant(1.5f)}), 0),
                  "mbReadHoldRegs qid=1 addr=1 fn=3 result=0 mbcOK \"Команда выполнена успешно\" "
                  "value=[7,1.5]",
                  R"({"call":2,"qid":1,"addr":1,"fn":3,"result":0,)"
                  R"("result_name":"mbcOK","result_text":"Команда выполнена успешно","value":[7,)"
                  R"(1.5]})"},
        ReplyCase{"RecordsAsRows",
                  MakeReply(9, 3, 1, 65,
                            Records({{Variant(std::uint32_t{1}), Variant(0.1f)},
                                     {Variant(std::uint32_t{2}), Variant(-2.5e-7f)},
                                     {Variant(std::uint32_t{3}), Variant(kNaN)}}),
                            0),
                  "mbReadIndexArch qid=3 addr=1 fn=65 result=0 mbcOK \"Команда выполнена успешно\" "
                  "value=[[1,0.1],[2,-2.5e-07],[3,nan]]",
                  R"({"call":9,"qid":3,"addr":1,"fn":65,"result":0,)"
                  R"("result_name":"mbcOK","result_text":"Команда выполнена успешно","value":[[1,)"
                  R"(0.1],[2,-2.5e-07],[3,null]]})"},
        ReplyCase{"OneCoil", MakeReply(5, 1, 1, 1, Variant(true), 0),
                  "mbReadHoldCoils qid=1 addr=1 fn=1 result=0 mbcOK \"Команда выполнена успешно\" "
                  "value=true",
                  R"({"call":5,"qid":1,"addr":1,"fn":1,"result":0,)"
                  R"("result_name":"mbcOK","result_text":"Команда выполнена успешно",)"
                  R"("value":true})"},
        ReplyCase{"Coils",
                  MakeReply(7, 1, 1, 2, Arr({Variant(true), Variant(false), Variant(true)}), 0),
                  "mbReadInputCoils qid=1 addr=1 fn=2 result=0 mbcOK \"Команда выполнена успешно\" "
                  "value=[true,false,true]",
                  R"({"call":7,"qid":1,"addr":1,"fn":2,"result":0,)"
                  R"("result_name":"mbcOK","result_text":"Команда выполнена успешно",)"
                  R"("value":[true,false,true]})"},
        ReplyCase{"DeviceName",
                  MakeReply(1, 1, 1, 17, Variant("Счётчик \"A\\B\"\n\x01"), 0),
                  "mbGetDevName qid=1 addr=1 fn=17 result=0 mbcOK \"Команда выполнена успешно\" "
                  "value=\"Счётчик \\\"A\\\\B\\\"\\n\\u0001\"",
                  R"({"call":1,"qid":1,"addr":1,"fn":17,"result":0,)"
                  R"("result_name":"mbcOK","result_text":"Команда выполнена успешно",)"
                  R"("value":"Счётчик \"A\\B\"\n\u0001"})"},
        ReplyCase{"BytesThatAreNotUtf8",
                  MakeReply(1, 1, 1, 17, Variant(std::string("a\xC3(\xED\xA0\x80z\xF0\x9F")), 0),
                  "mbGetDevName qid=1 addr=1 fn=17 result=0 mbcOK \"Команда выполнена успешно\" "
                  "value=\"a\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                  "z\xEF\xBF\xBD\xEF\xBF\xBD\"",
                  "{\"call\":1,\"qid\":1,\"addr\":1,\"fn\":17,\"result\":0,"
                  "\"result_name\":\"mbcOK\",\"result_text\":\"Команда выполнена успешно\","
                  "\"value\":\"a\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"
                  "\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
        ReplyCase{"Exchange",
                  MakeReply(0, 8, 9, 65,
                            Variant(SafeArray::Of(VT_UI1, {Variant(std::uint8_t{0}),
                                                           Variant(std::uint8_t{255})})),
                            0),
                  "mbExchange qid=8 addr=9 fn=65 result=0 mbcOK \"Команда выполнена успешно\" "
                  "value=[0,255]",
                  R"({"call":0,"qid":8,"addr":9,"fn":65,"result":0,)"
                  R"("result_name":"mbcOK","result_text":"Команда выполнена успешно","value":[0,)"
                  R"(255]})"},
        ReplyCase{"Diagnostics",
                  MakeReply(11, 1, 1, 8,
                            Arr({Variant(std::uint16_t{0}), Variant(std::uint16_t{0xABCD})}), 0),
                  "mbDiagnostics qid=1 addr=1 fn=8 result=0 mbcOK \"Команда выполнена успешно\" "
                  "value=[0,43981]",
                  R"({"call":11,"qid":1,"addr":1,"fn":8,"result":0,)"
                  R"("result_name":"mbcOK","result_text":"Команда выполнена успешно","value":[0,)"
                  R"(43981]})"},
        ReplyCase{"RecordWithTime",
                  MakeReply(12, 1, 1, 65, Arr({Date(2024, 3, 5, 6, 7, 8), Variant(-kInf)}), 0),
                  "mbReadTimeArch2 qid=1 addr=1 fn=65 result=0 mbcOK \"Команда выполнена успешно\" "
                  "value=[\"2024-03-05 06:07:08\",-inf]",
                  R"({"call":12,"qid":1,"addr":1,"fn":65,"result":0,)"
                  R"("result_name":"mbcOK","result_text":"Команда выполнена успешно",)"
                  R"("value":["2024-03-05 06:07:08",null]})"},
        ReplyCase{"Write", MakeReply(3, 1, 1, 16, Variant(), 0),
                  "mbWriteHoldRegs qid=1 addr=1 fn=16 result=0 mbcOK \"Команда выполнена успешно\" "
                  "value=empty",
                  R"({"call":3,"qid":1,"addr":1,"fn":16,"result":0,)"
                  R"("result_name":"mbcOK","result_text":"Команда выполнена успешно",)"
                  R"("value":null})"},
        ReplyCase{"NoAnswer", MakeReply(10, 1, 1, 7, Variant(), 1),
                  "mbReadStatus qid=1 addr=1 fn=7 result=1 mbcNoAnswer \"Прибор не отвечает\" "
                  "value=empty",
                  R"({"call":10,"qid":1,"addr":1,"fn":7,"result":1,)"
                  R"("result_name":"mbcNoAnswer","result_text":"Прибор не отвечает",)"
                  R"("value":null})"},
        ReplyCase{"Refused", MakeReply(13, 4, 1, 0, Variant(), 15),
                  "mbCustom qid=4 addr=1 fn=0 result=15 mbcWrongType \"Ошибка типа\" value=empty",
                  R"({"call":13,"qid":4,"addr":1,"fn":0,"result":15,)"
                  R"("result_name":"mbcWrongType","result_text":"Ошибка типа","value":null})"},
        ReplyCase{"NoTransport", MakeReply(2, 1, 1, 3, Variant(), 18),
                  "mbReadHoldRegs qid=1 addr=1 fn=3 result=18 mbcNoTransport \"Отсутствует "
                  "соединение\" value=null",
                  R"({"call":2,"qid":1,"addr":1,"fn":3,"result":18,)"
                  R"("result_name":"mbcNoTransport","result_text":"Отсутствует соединение",)"
                  R"("value":null})"},
        ReplyCase{"UnknownCallAndResult", MakeReply(200, 1, 1, 3, Variant(), 42),
                  "200 qid=1 addr=1 fn=3 result=42 unknown value=empty",
                  R"({"call":200,"qid":1,"addr":1,"fn":3,"result":42,)"
                  R"("result_name":"unknown","result_text":"","value":null})"},
        ReplyCase{"EmptyArray", MakeReply(0, 1, 1, 3, Variant(SafeArray(VT_UI1, 0, 0)), 0),
                  "mbExchange qid=1 addr=1 fn=3 result=0 mbcOK \"Команда выполнена успешно\" "
                  "value=[]",
                  R"({"call":0,"qid":1,"addr":1,"fn":3,"result":0,)"
                  R"("result_name":"mbcOK","result_text":"Команда выполнена успешно",)"
                  R"("value":[]})"}));

// What the options of the output and the register numbering make of one reply, in the three
// formats. The reply is what the server sends for the request of the options.
struct OptionCase {
  // Printed by PrintTo as the test's parameter name.
  const char* name;
  std::vector<std::string> args;  // after the link
  Variant reply;
  const char* text;
  // Expected with hex off: the test clears hex before the JSON check.
  const char* json;
  // What CsvHeader gives for the style of args. It is checked before the row so the two can be
  // compared column by column.
  const char* csvHeader;
  const char* csvRow;  // at kTime
};

// As for ReplyCase, gtest prints the case by its name.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// Passed through unchanged as the first CSV column. FormatReplyCsv does not parse it, so any
// string would do.
constexpr char kTime[] = "2026-12-13 11:42:32.123";

// Parameterised over OptionCase; each case runs under the "Options" prefix.
class OptionOutput : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionOutput, TextJsonAndCsv) {
  const OptionCase& c = GetParam();
  // Every case gets the same link in front, so a case's args hold only the request and output
  // options.
  std::vector<std::string> args{"--rs232", "COM1"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // The style comes from the real parser, so numbering, types, word order and hex are what the
  // command line would set.
  ReplyStyle style = StyleOf(ParseCtlOptions(args));
  EXPECT_EQ(FormatReplyText(c.reply, style), c.text);
  style.hex = false;  // JSON carries numbers
  EXPECT_EQ(FormatReplyJson(c.reply, style), c.json);
  // Rebuilt because hex was cleared for the JSON check. CSV needs it back, as in the hex case,
  // where the row reads 0xFFFF.
  style = StyleOf(ParseCtlOptions(args));
  EXPECT_EQ(CsvHeader(style), c.csvHeader);
  // The row has to line up with the header: after result_text, a numbered call has as many value
  // columns as the header names.
  EXPECT_EQ(FormatReplyCsv(c.reply, style, kTime), c.csvRow);
}

// A 16-bit register array. With no --type, the first case numbers its items 100 and 101, one
// register apart.
Variant U16s(std::vector<std::uint16_t> v) {
  std::vector<Variant> items(v.begin(), v.end());
  return Variant(SafeArray::Of(VT_UI2, items));
}

// The cases trace the numbering rules through real options. With --type u8, three items from 100
// are numbered 100, 100 and 101, so the header repeats 100 with suffixes. Records of u32,f32 start
// four registers apart. In ArchiveRecordsLowWordFirst the archive call is not numbered, so the
// header has one value column while the row holds four scalars. Its words are still swapped:
// 0x00010000 becomes 1 and 0xFFFEFFFF becomes -2. With no answer, the row still ends in two empty
// value columns. A CSV string with a quote and a comma is quoted, with its quotes doubled.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionOutput,
    ::testing::Values(
        OptionCase{"RegistersWithTheirNumbers",
                   {"--read-holding", "100", "--count", "2"},
                   MakeReply(2, 1, 1, 3, U16s({10, 20}), 0),
                   "mbReadHoldRegs qid=1 addr=1 fn=3 result=0 mbcOK \"Команда выполнена "
                   "успешно\" value=[100:10,101:20]",
                   R"({"call":2,"qid":1,"addr":1,"fn":3,"result":0,"result_name":"mbcOK",)"
                   R"("result_text":"Команда выполнена успешно","reg":100,"value":[10,20]})",
                   "time,addr,call,qid,fn,result,result_name,result_text,100,101",
                   "2026-12-13 11:42:32.123,1,mbReadHoldRegs,1,3,0,mbcOK,Команда выполнена "
                   "успешно,10,20"},
        OptionCase{"OneBasedNumbers",
                   {"--read-input", "1", "--count", "1", "--one-based", "--addr", "7"},
                   MakeReply(4, 1, 7, 4, Variant(std::uint16_t{42}), 0),
                   "mbReadInputRegs qid=1 addr=7 fn=4 result=0 mbcOK \"Команда выполнена "
                   "успешно\" value=1:42",
                   R"({"call":4,"qid":1,"addr":7,"fn":4,"result":0,"result_name":"mbcOK",)"
                   R"("result_text":"Команда выполнена успешно","reg":1,"value":42})",
                   "time,addr,call,qid,fn,result,result_name,result_text,1",
                   "2026-12-13 11:42:32.123,7,mbReadInputRegs,1,4,0,mbcOK,Команда выполнена "
                   "успешно,42"},
        OptionCase{"HexInTheWidthOfTheType",
                   {"--read-holding", "0", "--count", "3", "--type", "i16", "--hex"},
                   MakeReply(2, 1, 1, 3,
                             Variant(SafeArray::Of(VT_I2, {Variant(std::int16_t{-1}),
                                                           Variant(std::int16_t{10}),
                                                           Variant(std::int16_t{-32768})})),
                             0),
                   "mbReadHoldRegs qid=1 addr=1 fn=3 result=0 mbcOK \"Команда выполнена "
                   "успешно\" value=[0:0xFFFF,1:0x000A,2:0x8000]",
                   R"({"call":2,"qid":1,"addr":1,"fn":3,"result":0,"result_name":"mbcOK",)"
                   R"("result_text":"Команда выполнена успешно","reg":0,"value":[-1,10,-32768]})",
                   "time,addr,call,qid,fn,result,result_name,result_text,0,1,2",
                   "2026-12-13 11:42:32.123,1,mbReadHoldRegs,1,3,0,mbcOK,Команда выполнена "
                   "успешно,0xFFFF,0x000A,0x8000"},
        OptionCase{"U32LowWordFirst",
                   {"--read-holding", "0", "--type", "u32", "--word-order", "little", "--hex"},
                   // The device holds 0x00010002 low word first: 0002 0001 on the wire.
                   MakeReply(2, 1, 1, 3, Variant(std::uint32_t{0x00020001}), 0),
                   "mbReadHoldRegs qid=1 addr=1 fn=3 result=0 mbcOK \"Команда выполнена "
                   "успешно\" value=0:0x00010002",
                   R"({"call":2,"qid":1,"addr":1,"fn":3,"result":0,"result_name":"mbcOK",)"
                   R"("result_text":"Команда выполнена успешно","reg":0,"value":65538})",
                   "time,addr,call,qid,fn,result,result_name,result_text,0",
                   "2026-12-13 11:42:32.123,1,mbReadHoldRegs,1,3,0,mbcOK,Команда выполнена "
                   "успешно,0x00010002"},
        OptionCase{"FloatsLowWordFirstComeAsBits",
                   // 1.5 (3FC00000) and 10.031189 (41207FC0) low word first; read high word
                   // first the second is no float (7FC04120), which the server would refuse.
                   {"--read-input", "10", "--count", "2", "--type", "f32", "--word-order",
                    "little"},
                   MakeReply(4, 1, 1, 4,
                             Variant(SafeArray::Of(VT_UI4, {Variant(std::uint32_t{0x00003FC0}),
                                                            Variant(std::uint32_t{0x7FC04120})})),
                             0),
                   "mbReadInputRegs qid=1 addr=1 fn=4 result=0 mbcOK \"Команда выполнена "
                   "успешно\" value=[10:1.5,12:10.031189]",
                   R"({"call":4,"qid":1,"addr":1,"fn":4,"result":0,"result_name":"mbcOK",)"
                   R"("result_text":"Команда выполнена успешно","reg":10,"value":[1.5,10.031189]})",
                   "time,addr,call,qid,fn,result,result_name,result_text,10,12",
                   "2026-12-13 11:42:32.123,1,mbReadInputRegs,1,4,0,mbcOK,Команда выполнена "
                   "успешно,1.5,10.031189"},
        OptionCase{"RecordsStartAtTheirRegisters",
                   {"--read-holding", "100", "--count", "2", "--type", "u32,f32"},
                   MakeReply(2, 1, 1, 3,
                             Records({{Variant(std::uint32_t{7}), Variant(1.5f)},
                                      {Variant(std::uint32_t{8}), Variant(2.5f)}}),
                             0),
                   "mbReadHoldRegs qid=1 addr=1 fn=3 result=0 mbcOK \"Команда выполнена "
                   "успешно\" value=[100:[7,1.5],104:[8,2.5]]",
                   R"({"call":2,"qid":1,"addr":1,"fn":3,"result":0,"result_name":"mbcOK",)"
                   R"("result_text":"Команда выполнена успешно","reg":100,)"
                   R"("value":[[7,1.5],[8,2.5]]})",
                   "time,addr,call,qid,fn,result,result_name,result_text,100.0,100.1,104.0,"
                   "104.1",
                   "2026-12-13 11:42:32.123,1,mbReadHoldRegs,1,3,0,mbcOK,Команда выполнена "
                   "успешно,7,1.5,8,2.5"},
        OptionCase{"OneRecord",
                   {"--read-holding", "100", "--type", "u16,i16"},
                   MakeReply(2, 1, 1, 3,
                             Arr({Variant(std::uint16_t{7}), Variant(std::int16_t{-7})}), 0),
                   "mbReadHoldRegs qid=1 addr=1 fn=3 result=0 mbcOK \"Команда выполнена "
                   "успешно\" value=100:[7,-7]",
                   R"({"call":2,"qid":1,"addr":1,"fn":3,"result":0,"result_name":"mbcOK",)"
                   R"("result_text":"Команда выполнена успешно","reg":100,"value":[7,-7]})",
                   "time,addr,call,qid,fn,result,result_name,result_text,100.0,100.1",
                   "2026-12-13 11:42:32.123,1,mbReadHoldRegs,1,3,0,mbcOK,Команда выполнена "
                   "успешно,7,-7"},
        OptionCase{"TwoBytesShareARegister",
                   {"--read-holding", "100", "--count", "3", "--type", "u8"},
                   MakeReply(2, 1, 1, 3,
                             Variant(SafeArray::Of(VT_UI1, {Variant(std::uint8_t{1}),
                                                            Variant(std::uint8_t{2}),
                                                            Variant(std::uint8_t{3})})),
                             0),
                   "mbReadHoldRegs qid=1 addr=1 fn=3 result=0 mbcOK \"Команда выполнена "
                   "успешно\" value=[100:1,100:2,101:3]",
                   R"({"call":2,"qid":1,"addr":1,"fn":3,"result":0,"result_name":"mbcOK",)"
                   R"("result_text":"Команда выполнена успешно","reg":100,"value":[1,2,3]})",
                   "time,addr,call,qid,fn,result,result_name,result_text,100.0,100.1,101",
                   "2026-12-13 11:42:32.123,1,mbReadHoldRegs,1,3,0,mbcOK,Команда выполнена "
                   "успешно,1,2,3"},
        OptionCase{"CoilsOneBased",
                   {"--read-coils", "10", "--count", "3", "--one-based"},
                   MakeReply(5, 1, 1, 1, Arr({Variant(true), Variant(false), Variant(true)}), 0),
                   "mbReadHoldCoils qid=1 addr=1 fn=1 result=0 mbcOK \"Команда выполнена "
                   "успешно\" value=[10:true,11:false,12:true]",
                   R"({"call":5,"qid":1,"addr":1,"fn":1,"result":0,"result_name":"mbcOK",)"
                   R"("result_text":"Команда выполнена успешно","reg":10,)"
                   R"("value":[true,false,true]})",
                   "time,addr,call,qid,fn,result,result_name,result_text,10,11,12",
                   "2026-12-13 11:42:32.123,1,mbReadHoldCoils,1,1,0,mbcOK,Команда выполнена "
                   "успешно,true,false,true"},
        OptionCase{"NoAnswerKeepsTheColumns",
                   {"--read-holding", "100", "--count", "2", "--addr", "4"},
                   MakeReply(2, 1, 4, 3, Variant(), 1),
                   "mbReadHoldRegs qid=1 addr=4 fn=3 result=1 mbcNoAnswer \"Прибор не "
                   "отвечает\" value=empty",
                   R"({"call":2,"qid":1,"addr":4,"fn":3,"result":1,"result_name":"mbcNoAnswer",)"
                   R"("result_text":"Прибор не отвечает","reg":100,"value":null})",
                   "time,addr,call,qid,fn,result,result_name,result_text,100,101",
                   "2026-12-13 11:42:32.123,4,mbReadHoldRegs,1,3,1,mbcNoAnswer,Прибор не "
                   "отвечает,,"},
        OptionCase{"ResultWithoutAText",
                   {"--read-holding", "0", "--type", "f32"},
                   MakeReply(2, 1, 1, 3, Variant(), 17),
                   "mbReadHoldRegs qid=1 addr=1 fn=3 result=17 mbcWrongFloat value=empty",
                   R"({"call":2,"qid":1,"addr":1,"fn":3,"result":17,)"
                   R"("result_name":"mbcWrongFloat","result_text":"","reg":0,"value":null})",
                   "time,addr,call,qid,fn,result,result_name,result_text,0",
                   "2026-12-13 11:42:32.123,1,mbReadHoldRegs,1,3,17,mbcWrongFloat,,"},
        OptionCase{"StringsAreQuotedInCsvOnlyWhereTheyMustBe",
                   {"--dev-name"},
                   MakeReply(1, 1, 1, 17, Variant("Meter \"A\", line 2"), 0),
                   "mbGetDevName qid=1 addr=1 fn=17 result=0 mbcOK \"Команда выполнена "
                   "успешно\" value=\"Meter \\\"A\\\", line 2\"",
                   R"({"call":1,"qid":1,"addr":1,"fn":17,"result":0,"result_name":"mbcOK",)"
                   R"("result_text":"Команда выполнена успешно","value":"Meter \"A\", line 2"})",
                   "time,addr,call,qid,fn,result,result_name,result_text,value",
                   "2026-12-13 11:42:32.123,1,mbGetDevName,1,17,0,mbcOK,Команда выполнена "
                   "успешно,\"Meter \"\"A\"\", line 2\""},
        OptionCase{"ArchiveRecordsLowWordFirst",
                   {"--arch-index", "1", "--index", "0", "--count", "2", "--type", "u16,i32",
                    "--word-order", "little"},
                   MakeReply(9, 1, 1, 65,
                             Records({{Variant(std::uint16_t{1}),
                                       Variant(std::int32_t{0x00010000})},
                                      {Variant(std::uint16_t{2}),
                                       Variant(static_cast<std::int32_t>(0xFFFEFFFF))}}),
                             0),
                   "mbReadIndexArch qid=1 addr=1 fn=65 result=0 mbcOK \"Команда выполнена "
                   "успешно\" value=[[1,1],[2,-2]]",
                   R"({"call":9,"qid":1,"addr":1,"fn":65,"result":0,"result_name":"mbcOK",)"
                   R"("result_text":"Команда выполнена успешно","value":[[1,1],[2,-2]]})",
                   "time,addr,call,qid,fn,result,result_name,result_text,value",
                   "2026-12-13 11:42:32.123,1,mbReadIndexArch,1,65,0,mbcOK,Команда выполнена "
                   "успешно,1,1,2,-2"}));

// A malformed reply keeps its time. The message is quoted because it contains a comma.
TEST(ReplyOutput, MalformedReplyInCsvKeepsItsTimeAndSaysWhy) {
  EXPECT_EQ(FormatReplyCsv(Variant(std::int32_t{5}), ReplyStyle{}, kTime),
            "2026-12-13 11:42:32.123,,,,,,,\"malformed reply: expected an array of 6 "
            "elements, got I4 5\"");
}

// CsvTime reads the process time zone, so TZ is set for each check and restored at the end. Other
// tests keep their zone.
TEST(CsvTime, LocalTimeWithMilliseconds) {
  // The old value is copied because a later setenv may invalidate the pointer that getenv
  // returned.
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  // localtime_r is not required to read TZ again, so tzset is called after every change.
  tzset();
  using namespace std::chrono;
  // Under UTC no offset is applied, and the milliseconds come from the count modulo 1000.
  EXPECT_EQ(CsvTime(system_clock::time_point(milliseconds(1796983200123))),
            "2026-12-11 10:00:00.123");
  // Five milliseconds after the epoch give zero seconds, with the milliseconds padded to three
  // digits.
  EXPECT_EQ(CsvTime(system_clock::time_point(milliseconds(5))), "1970-01-01 00:00:00.005");
  // A zone other than UTC moves the hour, here by three, while the minutes, seconds and
  // milliseconds stay as they are in UTC.
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  EXPECT_EQ(CsvTime(system_clock::time_point(milliseconds(1796983200999))),
            "2026-12-11 13:00:00.999");
  // Puts back the saved value, or removes TZ if there was none, so the environment is left as it
  // was found.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// Values the server never sends but a reply might still hold.
TEST(ValueJson, EveryScalarKindAndNesting) {
  // These are kinds a device reply would not carry. Floats print in the shortest form that reads
  // back exactly: 0.1f gives 0.1, float max gives 3.4028235e+38, and -0 keeps its sign. Non-finite
  // numbers and a far out-of-range date give null, and Currency 12345 prints as 1.2345. The last
  // two cases show nesting by dimension, and show that an array's bounds do not appear, only its
  // elements.
  const struct {
    Variant value;
    const char* json;
  } cases[] = {
      {Variant(), "null"},
      {Variant::Null(), "null"},
      {Variant(false), "false"},
      {Variant(std::int8_t{-128}), "-128"},
      {Variant(std::int64_t{-9007199254740993}), "-9007199254740993"},
      {Variant(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Variant(0.1f), "0.1"},
      {Variant(16777216.0f), "16777216"},
      {Variant(std::numeric_limits<float>::max()), "3.4028235e+38"},
      {Variant(std::numeric_limits<float>::denorm_min()), "1e-45"},
      {Variant(-0.0f), "-0"},
      {Variant(0.1), "0.1"},
      {Variant(1.0 / 3.0), "0.3333333333333333"},
      {Variant(-std::numeric_limits<double>::infinity()), "null"},
      {Variant(std::nan("")), "null"},
      {Variant::Currency(12345), "1.2345"},
      {Date(1899, 12, 30, 0, 0, 0), "\"1899-12-30 00:00:00\""},
      {Date(2023, 12, 31, 23, 59, 59), "\"2023-12-31 23:59:59\""},
      {Variant::Date(1e300), "null"},
      {Variant("tab\there"), "\"tab\\there\""},
      {Arr({Arr({Variant(1), Variant(2)}), Variant("x"), Variant()}), "[[1,2],\"x\",null]"},
      {Variant(SafeArray(VT_VARIANT, {{0, 2}, {0, 2}, {0, 2}})),
       "[[[null,null],[null,null]],[[null,null],[null,null]]]"},
      {Variant(SafeArray(VT_I4, 5, 2)), "[0,0]"},
  };
  // On failure the Variant is streamed after the message to name the failing case.
  for (const auto& c : cases) EXPECT_EQ(ValueJson(c.value), c.json) << c.value;
}

// Covers each malformed shape: no value, a scalar, five elements, a 2×3 array whose six elements
// still fail the 1-D check, a string qid, and a nested array as result. The message keeps to one
// line; the newline in "one\ntwo" shows as a space.
TEST(ReplyOutput, MalformedRepliesGiveAnErrorLine) {
  const struct {
    Variant reply;
    const char* text;
    const char* json;
  } cases[] = {
      {Variant(), "malformed reply: expected an array of 6 elements, got EMPTY",
       R"({"error":"malformed reply: expected an array of 6 elements, got EMPTY"})"},
      {Variant(std::int32_t{5}), "malformed reply: expected an array of 6 elements, got I4 5",
       R"({"error":"malformed reply: expected an array of 6 elements, got I4 5"})"},
      {Arr({Variant(1), Variant(2), Variant(3), Variant(4), Variant(5)}),
       "malformed reply: expected an array of 6 elements, got ARRAY(VARIANT)[0..4]{I4 1, I4 2, "
       "I4 3, I4 4, I4 5}",
       R"({"error":"malformed reply: expected an array of 6 elements, )"
       R"(got ARRAY(VARIANT)[0..4]{I4 1, I4 2, I4 3, I4 4, I4 5}"})"},
      {Variant(SafeArray(VT_VARIANT, {{0, 2}, {0, 3}})),
       "malformed reply: expected an array of 6 elements, got ARRAY(VARIANT)[0..1][0..2]{EMPTY, "
       "EMPTY, EMPTY, EMPTY, EMPTY, EMPTY}",
       R"({"error":"malformed reply: expected an array of 6 elements, )"
       R"(got ARRAY(VARIANT)[0..1][0..2]{EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY}"})"},
      {Arr({Variant(2), Variant("one\ntwo"), Variant(1), Variant(3), Variant(), Variant(0)}),
       "malformed reply: element 1 (qid) is not an integer: BSTR \"one two\"",
       R"({"error":"malformed reply: element 1 (qid) is not an integer: BSTR \"one two\""})"},
      {Arr({Variant(2), Variant(1), Variant(1), Variant(3), Variant(), Arr({Variant(0)})}),
       "malformed reply: element 5 (result) is not an integer: ARRAY(VARIANT)[0..0]{I4 0}",
       R"({"error":"malformed reply: element 5 (result) )"
       R"(is not an integer: ARRAY(VARIANT)[0..0]{I4 0}"})"},
  };
  // Text and JSON must carry the same message.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatReplyText(c.reply), c.text);
    EXPECT_EQ(FormatReplyJson(c.reply), c.json);
  }
}

// A reply as the server makes it from a device's answer, through the request tarvoctl built.
TEST(ReplyOutput, DecodedAnswerEndToEnd) {
  // The request is built from parsed options, as tarvoctl would send it, for an i16 followed by an
  // f32 at register 100.
  const CtlOptions o = ParseCtlOptions({"--rs232", "COM1", "--addr", "3", "--read-holding",
                                        "100", "--type", "i16,f32", "--qid",
                                        "77", "--json"});
  // Settings for MakeRequest, with device address 3, the same as --addr.
  TModbusSettings s;
  s.DevAddr = 3;
  // RequestArray turns the options into the array that MakeRequest reads. WrongType must stay
  // false for the i16,f32 record to be accepted.
  const TModbusTask t = MakeRequest(RequestArray(o), s);
  ASSERT_FALSE(t.WrongType);
  const std::uint8_t pdu[] = {3, 3, 6, 0xFF, 0xFE, 0x3F, 0xC0, 0x00, 0x00};
  TBaseTransportTask answer;
  TFrameBuf frame{};
  // MakeFrame wraps the PDU as an RTU frame and returns its length, which becomes the task's
  // buffer size.
  answer.Bufsize = MakeFrame(pdu, sizeof pdu, mmRTU, frame);
  std::copy(frame.begin(), frame.end(), answer.Buf.begin());
  // Parse's working buffer, zeroed like the frame.
  TFrameBuf scratch{};
  Variant reply;
  // Parse decodes the answer against the task t and fills reply; it must return mbcOK before the
  // reply is formatted.
  ASSERT_EQ(Parse(answer, t, scratch, reply), mbcOK);
  // Formatted with the default style, so this holding-register read carries no "reg". The decoded
  // record shows as [-2,1.5].
  EXPECT_EQ(FormatReplyJson(reply),
            R"({"call":2,"qid":77,"addr":3,"fn":3,"result":0,)"
            R"("result_name":"mbcOK","result_text":"Команда выполнена успешно","value":[-2,1.5]})");
}

}  // namespace
}  // namespace tarvo::ctl

// tarvoctl --bitbus without a bus: what each command line asks for, the command lines refused
// with their reasons, and the line of each event.

#include <gtest/gtest.h>

#include "platform/variant/OleDate.h"
#include "tools/tarvoctl/CtlBitBus.h"
#include "tools/tarvoctl/CtlParse.h"

namespace tarvo::ctl {
namespace {

// Prefixes the shared --bitbus /dev/ttyS0 so that each case lists only what it varies.
std::vector<std::string> Args(std::initializer_list<const char*> more) {
  std::vector<std::string> a{"--bitbus", "/dev/ttyS0"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// One full command line checks that every shared setting reaches its field, and the lines after it
// check each request's own value. --betweens small gives 0, --rs485 gives link type 2, and count
// stays -1 when it is not given.
TEST(CtlBitBusOptions, EachRequestTakesItsValues) {
  BitBusOptions o = ParseBitBusOptions(Args({"--read-int", "0x10FF", "--rs485", "--addr", "3",
                                             "--speed", "62500", "--period", "1000", "--before",
                                             "300", "--between=40", "--betweens", "small",
                                             "--retries", "2", "--qid", "7", "--json"}));
  EXPECT_EQ(o.port, "/dev/ttyS0");
  EXPECT_EQ(o.request, BBRequest::ReadInt);
  EXPECT_EQ(o.target, 0x10FF);
  EXPECT_EQ(o.linkType, 2);
  EXPECT_EQ(o.address, 3);
  EXPECT_EQ(o.speed, 62500);
  EXPECT_EQ(o.period, 1000);
  EXPECT_EQ(o.before, 300);
  EXPECT_EQ(o.between, 40);
  EXPECT_EQ(o.betweens, 0);
  EXPECT_EQ(o.retries, 2);
  EXPECT_EQ(o.qid, 7);
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.count, -1);

  // A memory address may exceed 16 bits: 0x12345 is accepted here, while --read-int 0x10000 is
  // refused in the next test.
  o = ParseBitBusOptions(Args({"--read-mem", "0x12345", "--length", "4"}));
  EXPECT_EQ(o.target, 0x12345);
  EXPECT_EQ(o.memLength, 4);
  o = ParseBitBusOptions(Args({"--write-int", "0x62FF", "--value", "-17"}));
  EXPECT_EQ(o.intValue, -17);
  o = ParseBitBusOptions(Args({"--write-float", "0xD2FF", "--value", "25.5"}));
  EXPECT_EQ(o.floatValue, 25.5);
  o = ParseBitBusOptions(Args({"--write-str", "0x61FF", "--value", "Ёж"}));
  EXPECT_EQ(o.textValue, "Ёж");
  o = ParseBitBusOptions(Args({"--write-mem", "0x200", "--bytes", "07 08"}));
  EXPECT_EQ(o.bytes, (std::vector<std::uint8_t>{7, 8}));
  // Bytes may be separated by commas as well as by spaces.
  o = ParseBitBusOptions(Args({"--exchange", "66,01", "--period", "500", "--count", "3"}));
  EXPECT_EQ(o.bytes, (std::vector<std::uint8_t>{0x66, 0x01}));
  EXPECT_EQ(o.count, 3);
  o = ParseBitBusOptions(Args({"--run", "0x4500"}));
  EXPECT_EQ(o.request, BBRequest::Run);
  EXPECT_EQ(o.target, 0x4500);
  // The date is kept as an OLE date in floatValue and decodes back to the same parts, with zero
  // milliseconds.
  o = ParseBitBusOptions(Args({"--set-date", "2024-12-31 23:59:58"}));
  EXPECT_EQ(DecodeOleDate(o.floatValue), (DateTimeParts{2024, 12, 31, 23, 59, 58, 0}));
  // An archive record's types: one Variant of the type, or an array of one per field.
  o = ParseBitBusOptions(Args({"--read-archive", "0x204", "--bank", "1", "--type", "i16"}));
  EXPECT_EQ(o.bank, 1);
  EXPECT_EQ(o.dataType.vt(), VT_I2);
  o = ParseBitBusOptions(Args({"--read-archive", "0x204", "--type", "u32,i8"}));
  ASSERT_TRUE(o.dataType.IsArray());
  EXPECT_EQ(o.dataType.Array().At(0).vt(), VT_UI4);
  EXPECT_EQ(o.dataType.Array().At(1).vt(), VT_I1);
  // --help is recognised even when it comes before --bitbus.
  EXPECT_TRUE(ParseBitBusOptions({"--help", "--bitbus", "COM1"}).help);
}

// Each bad command line must throw CtlUsageError with a message containing the phrase given. A
// line that parses is reported as accepted, and any other exception escapes the loop.
TEST(CtlBitBusOptions, BadCommandLinesSayWhy) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--read-int", "0x10FF"}, "--bitbus is missing"},
      {Args({}), "needs a request"},
      {{"--bitbus", "ttyS0", "--init"}, "COMn or an absolute device path"},
      {Args({"--read-int", "0x10FF", "--read-str", "0x60FF"}), "one request at a time"},
      {Args({"--read-int", "0x10000"}), "--read-int"},
      {Args({"--read-mem", "0x10"}), "needs --length"},
      {Args({"--read-mem", "0x10", "--length", "250"}), "--length"},
      {Args({"--write-int", "0x62FF"}), "needs --value"},
      {Args({"--write-int", "0x62FF", "--value", "x"}), "--value"},
      {Args({"--write-float", "0x63FF", "--value", "1,5"}), "not a number"},
      {Args({"--read-int", "0x10FF", "--value", "1"}), "--value is not an option of --read-int"},
      {Args({"--write-mem", "0x10", "--bytes", ""}), "at least one byte"},
      {Args({"--exchange", "zz"}), "--exchange"},
      {Args({"--read-archive", "0x10"}), "needs --type"},
      {Args({"--read-archive", "0x10", "--type", "u64"}), "--type"},
      {Args({"--read-archive", "0x10", "--type", "u8", "--period", "100"}), "made once"},
      {Args({"--init", "--period", "100"}), "made once"},
      {Args({"--set-date", "2124-01-01 00:00:00"}), "2000 to 2099"},
      {Args({"--set-date", "yesterday"}), "YYYY-MM-DD"},
      {Args({"--init", "--speed", "10"}), "--speed"},
      {Args({"--init", "--addr", "256"}), "--addr"},
      {Args({"--init", "--betweens", "2"}), "small or big"},
      {Args({"--init", "--rs232", "--rs485"}), "one of --rs232"},
      {Args({"--init", "--retries", "0"}), "--retries"},
      {Args({"--init", "--modbus"}), "'--modbus' is not an option of --bitbus"},
      {Args({"--init", "--json=1"}), "--json takes no value"},
      {Args({"--init", "--bitbus", "COM2"}), "given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    try {
      ParseBitBusOptions(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const CtlUsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// Builds the VT_UI1 SafeArray that a memory or exchange event carries, casting each int to a byte.
Variant Bytes(std::initializer_list<int> v) {
  std::vector<Variant> items;
  for (int x : v) items.emplace_back(static_cast<std::uint8_t>(x));
  return Variant(SafeArray::Of(VT_UI1, std::move(items)));
}

// Each event is formatted as text and as JSON. Text shows addresses in hex and follows a failing
// result with a quoted explanation. JSON gives addresses in decimal (0x10FF as 4351), adds
// result_text only for a nonzero result, and gives a write's value as null. A wrong argument count
// gives a malformed-event line.
TEST(CtlBitBusFormat, OneLinePerEvent) {
  const Variant i3(std::int32_t{3});
  auto I = [](std::int32_t v) { return Variant(v); };
  // Built with EncodeOleDate so that the float value and the date string agree: the last day of
  // 2024 is printed as value 45657.
  const double lastDay = EncodeOleDate({2024, 12, 31, 0, 0, 0, 0});
  // Uses the OLE calendar's day zero, so only the time of day is left in the value.
  const double noon = EncodeOleDate({1899, 12, 30, 12, 34, 56, 0});
  const struct {
    std::string name;
    std::vector<Variant> args;
    BBRequest request;
    const char* text;
    const char* json;
  } cases[] = {
      {"OnReadInt", {I(1), i3, I(0x10FF), I(42), I(0)}, BBRequest::ReadInt,
       "OnReadInt qid=1 bbaddr=3 par=0x10FF value=42 result=0 bbcOK",
       R"({"event":"OnReadInt","qid":1,"bbaddr":3,"par":4351,"value":42,"result":0,"result_name":"bbcOK"})"},
      {"OnReadStr", {I(2), i3, I(0x60FF), Variant(std::string("При\"вет")), I(0)},
       BBRequest::ReadStr, "OnReadStr qid=2 bbaddr=3 par=0x60FF value=\"При\\\"вет\" result=0 bbcOK",
       R"({"event":"OnReadStr","qid":2,"bbaddr":3,"par":24831,"value":"При\"вет","result":0,"result_name":"bbcOK"})"},
      {"OnReadMem", {I(3), i3, I(0x12345), Bytes({0x10, 0xFF}), I(0)}, BBRequest::ReadMem,
       "OnReadMem qid=3 bbaddr=3 mem=0x12345 value=[0x10,0xFF] result=0 bbcOK",
       R"({"event":"OnReadMem","qid":3,"bbaddr":3,"mem":74565,"value":[16,255],"result":0,"result_name":"bbcOK"})"},
      {"OnRun", {I(4), i3, I(0x4500), I(2)}, BBRequest::Run,
       "OnRun qid=4 bbaddr=3 run=0x4500 result=2 bbcERL \"no valid answer after all attempts\"",
       R"({"event":"OnRun","qid":4,"bbaddr":3,"run":17664,"result":2,"result_name":"bbcERL","result_text":"no valid answer after all attempts"})"},
      {"OnExchange", {I(5), Bytes({0x66, 0x01}), I(0)}, BBRequest::Exchange,
       "OnExchange qid=5 value=[0x66,0x01] result=0 bbcOK",
       R"({"event":"OnExchange","qid":5,"value":[102,1],"result":0,"result_name":"bbcOK"})"},
      {"OnWriteInt", {I(6), i3, I(0x62FF), I(0), I(1)}, BBRequest::WriteInt,
       "OnWriteInt qid=6 bbaddr=3 par=0x62FF result=1 bbcNO \"the instrument refused the request\"",
       R"({"event":"OnWriteInt","qid":6,"bbaddr":3,"par":25343,"value":null,"result":1,"result_name":"bbcNO","result_text":"the instrument refused the request"})"},
      {"OnReadFloat", {I(7), i3, I(0x4201), Variant(lastDay), I(0)}, BBRequest::ReadDate,
       "OnReadFloat qid=7 bbaddr=3 par=0x4201 value=45657 date=\"2024-12-31 00:00:00\" result=0 bbcOK",
       R"({"event":"OnReadFloat","qid":7,"bbaddr":3,"par":16897,"value":45657,"date":"2024-12-31 00:00:00","result":0,"result_name":"bbcOK"})"},
      {"OnReadFloat", {I(8), i3, I(0x4202), Variant(noon), I(0)}, BBRequest::ReadTime,
       nullptr, nullptr},
      {"OnReadInt", {I(1), i3}, BBRequest::ReadInt, "malformed event: OnReadInt with 2 arguments",
       R"({"error":"malformed event: OnReadInt with 2 arguments"})"},
      {"OnSomething", {}, BBRequest::ReadInt, "malformed event: OnSomething with 0 arguments",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = FormatBitBusEvent(c.name, c.args, c.request, false);
    // A null text or json skips that comparison; the time case has neither and is checked below
    // only for its time string.
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
    if (c.json) {
      EXPECT_EQ(FormatBitBusEvent(c.name, c.args, c.request, true), c.json);
    }
    if (c.request == BBRequest::ReadTime) {
      // ReadTime prints only the time of day, taken from the float's fractional part.
      EXPECT_NE(text.find("date=\"12:34:56\""), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace tarvo::ctl

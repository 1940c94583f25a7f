#pragma once
// Printing the server's six-element reply arrays: one text line, JSON object or CSV row per
// reply, with the system's result texts, and register numbers beside the values of register
// and coil reads.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant/Variant.h"
#include "tools/tarvoctl/CtlOptions.h"

namespace tarvo::ctl {

// What printing needs to know of the request behind the replies.
struct ReplyStyle {
  OutputFormat format = OutputFormat::Text;
  bool hex = false;  // integers as 0x and the digits of their type's width (text and CSV)
  // Register and coil reads: the values carry their numbers. Item k (a value, or a record of
  // several) starts at firstNumber + k * itemBytes / 2; coils (itemBytes 0) at firstNumber + k.
  bool numbered = false;
  std::int64_t firstNumber = 0;  // as the user counts: one-based when asked so
  int itemBytes = 0;
  std::int32_t items = 0;  // the count asked: the CSV columns of the values
  std::vector<std::int32_t> types;  // the data types asked: one, or a record's fields
  WordOrder wordOrder = WordOrder::Big;
};

// The style of the replies to the request of o.
ReplyStyle StyleOf(const CtlOptions& o);

// "mbReadHoldRegs"; "" for a number that is no call type.
std::string_view CallTypeName(std::int64_t call);

// mbReadHoldRegs qid=1 addr=1 fn=3 result=0 mbcOK "Команда выполнена успешно" value=[0:10,1:20]
// A reply that is not a six-element array gives "malformed reply: ..." instead.
std::string FormatReplyText(const Variant& reply, const ReplyStyle& style = {});
// {"call":2,"qid":1,"addr":1,"fn":3,"result":0,"result_name":"mbcOK",
//  "result_text":"Команда выполнена успешно","reg":0,"value":[10,20]}; "reg" (the number of
// the first value) for register and coil reads only. A malformed reply gives
// {"error":"malformed reply: ..."}.
std::string FormatReplyJson(const Variant& reply, const ReplyStyle& style = {});
// time,addr,call,qid,fn,result,result_name,result_text, then one column per value (records
// field by field); a malformed reply gives its time and the error in the result_text column.
std::string FormatReplyCsv(const Variant& reply, const ReplyStyle& style, std::string_view time);
// The CSV header: value columns named by register number ("100", or "100.0", "100.1" for the
// values that start at one register: a record's fields, two bytes of a register), else "value".
std::string CsvHeader(const ReplyStyle& style);
// By style.format; time is used by CSV only.
std::string FormatReply(const Variant& reply, const ReplyStyle& style, std::string_view time);

// Local time "YYYY-MM-DD hh:mm:ss.mmm", the time stamp of a CSV row.
std::string CsvTime(std::chrono::system_clock::time_point t);

// A Variant as JSON: numbers (floats in their shortest exact form; NaN and infinities null),
// booleans, strings (escaped; bytes that are not UTF-8 become U+FFFD), null for Empty and Null,
// dates as "YYYY-MM-DD hh:mm:ss", arrays nested by dimension (a 2-D array is an array of rows).
std::string ValueJson(const Variant& v);

}  // namespace tarvo::ctl

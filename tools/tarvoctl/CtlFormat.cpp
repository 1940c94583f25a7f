/*
 * Turns the server's six-element reply arrays into one text line, JSON object or CSV row each.
 * ReadHead checks the array's shape, pulls the integer header fields and, for register calls,
 * reorders the value's words. All three formatters call it first and, when it fails, print its
 * message in their own layout. StyleOf derives a ReplyStyle once from the parsed options. Its
 * numbering fields feed ItemNumber, which both CsvHeader and the padding in FormatReplyCsv use, so
 * a header and its rows must come from the same style. FormatReply picks the formatter by
 * style.format.
 */
#include "tools/tarvoctl/CtlFormat.h"

#include <ctime>
#include <map>

#include "server/core/Definitions.h"
#include "server/core/ReplyArray.h"
#include "tools/tarvoctl/CtlParse.h"
#include "tools/tarvoctl/CtlValueText.h"
#include "tools/tarvoctl/CtlWords.h"

namespace tarvo::ctl {

namespace {

// Filled only by ReadHead. On a failed read each formatter returns before using it, so partly set
// fields are never printed.
struct ReplyHead {
  std::int64_t call = 0, qid = 0, addr = 0, fn = 0, result = 0;
  Variant value;  // as the device meant it (the word order applied)
};

// What a malformed reply looked like, kept short and on one line.
std::string Shown(const Variant& v) {
  // Cut to 160 characters plus "..." before escaping, so even a large malformed array gives a
  // message of bounded length.
  std::string d = v.Describe();
  if (d.size() > 160) d = d.substr(0, 160) + "...";
  std::string out;
  AppendEscaped(out, d, ValueStyle::Text);
  return out;
}

// The calls whose values are registers of the asked data types.
bool TypedCall(std::int64_t call) {
  // Only these calls go through FromWire. Coils, writes, exchange and the other calls keep their
  // value as received.
  return call == mbReadHoldRegs || call == mbReadInputRegs || call == mbReadTimeArch ||
         call == mbReadIndexArch || call == mbReadTimeArch2;
}

// Empty when the reply is readable, else why not.
std::string ReadHead(const Variant& reply, const ReplyStyle& style, ReplyHead& h) {
  // Dims is checked apart from Count because a 2-D array can hold six elements too. A 2×3 array
  // passes the count but is rejected here, as the tests expect.
  if (!reply.IsArray() || reply.Dims() != 1 || reply.Array().Count() != kReplySize)
    return "expected an array of 6 elements, got " + Shown(reply);
  const SafeArray& a = reply.Array();
  // The lower bound is read, not assumed to be zero, and every index below is offset by it.
  const std::int32_t lo = a.Lower();
  static const char* const kNames[] = {"call type", "qid", "address", "function", "value",
                                       "result"};
  // Parallel to kNames. The value slot is null because it is not an integer; it is taken
  // separately after the loop.
  std::int64_t* fields[] = {&h.call, &h.qid, &h.addr, &h.fn, nullptr, &h.result};
  for (int i = 0; i < kReplySize; ++i) {
    if (!fields[i]) continue;
    const Variant& e = a.At(lo + i);
    try {
      // An array is sent into the same catch as a failed conversion, so it gets the same message.
      // A result element holding a one-element array gives "element 5 (result) is not an integer".
      if (e.IsArray()) throw VariantError(VariantErrorKind::TypeMismatch, "array");
      *fields[i] = e.ToInt64();
    } catch (const VariantError&) {
      // The first bad element ends the read; later elements are not checked.
      return "element " + std::to_string(i) + " (" + kNames[i] + ") is not an integer: " + Shown(e);
    }
  }
  h.value = a.At(lo + riValue);
  // The value is reordered before any formatter sees it. For u32 with the little word order, a
  // value received as 0x00020001 becomes 0x00010002.
  if (TypedCall(h.call)) h.value = FromWire(h.value, style.types, style.wordOrder);
  return "";
}

// Results below zero or above the int32 range skip ResultName, so the narrowing cast never alters
// them. Those results and unnamed codes such as 42 both print as "unknown".
std::string_view NameOf(std::int64_t result) {
  const std::string_view name =
      result >= 0 && result <= 0x7FFFFFFF ? ResultName(static_cast<std::int32_t>(result)) : "";
  return name.empty() ? "unknown" : name;
}

// Empty for an out-of-range result and for codes that have no text. The text formatter then drops
// the quoted text, JSON prints "" and CSV leaves the column empty.
std::string TextOf(std::int64_t result) {
  return result >= 0 && result <= 0x7FFFFFFF ? ResultText(static_cast<std::int32_t>(result)) : "";
}

// Checks the reply's own call as well as the style, so a reply of another call under a numbered
// style prints plain. Archive reads are never numbered here.
bool Numbered(const ReplyStyle& s, const ReplyHead& h) {
  return s.numbered && (h.call == mbReadHoldRegs || h.call == mbReadInputRegs ||
                        h.call == mbReadHoldCoils || h.call == mbReadInputCoils);
}

// Register items advance by half their byte size, rounded down. For u8 from 100 (itemBytes 1),
// items 0, 1 and 2 get 100, 100 and 101. For a u32,f32 record (itemBytes 8), item 1 gets 104.
// Coils, with itemBytes 0, count up by one.
std::int64_t ItemNumber(const ReplyStyle& s, std::size_t k) {
  const auto i = static_cast<std::int64_t>(k);
  return s.itemBytes == 0 ? s.firstNumber + i : s.firstNumber + i * s.itemBytes / 2;
}

// The items of a value read from registers or coils: a scalar, one record (a 1-D array of a
// record's fields), values (1-D) or records (the rows of a 2-D array).
std::vector<Variant> Items(const ReplyStyle& s, const Variant& v) {
  // A 1-D array under several asked types is one record, so it stays one item and is numbered
  // once, e.g. "100:[7,-7]".
  if (!v.IsArray() || (v.Dims() == 1 && s.types.size() > 1)) return {v};
  const SafeArray& a = v.Array();
  if (a.Dims() == 1) return a.Items();
  std::vector<Variant> rows;
  // Items() is sliced as row-major: row r is elements r*fields up to (r+1)*fields. Each row is
  // wrapped as a 1-D variant array so it prints in brackets.
  const std::uint32_t fields = a.Count(1);
  for (std::uint32_t r = 0; r < a.Count(0); ++r) {
    std::vector<Variant> row(a.Items().begin() + r * fields, a.Items().begin() + (r + 1) * fields);
    rows.push_back(Variant(SafeArray::Of(VT_VARIANT, std::move(row))));
  }
  return rows;
}

// "[100:10,101:20]", or "100:10" for a single item.
void AppendNumbered(std::string& out, const ReplyStyle& s, const Variant& v) {
  const std::vector<Variant> items = Items(s, v);
  // Exactly one item drops the brackets; zero items still give "[]".
  if (items.size() != 1) out += '[';
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) out += ',';
    out += std::to_string(ItemNumber(s, k)) + ':';
    AppendValue(out, items[k], ValueStyle::Text, s.hex);
  }
  if (items.size() != 1) out += ']';
}

// The scalars of a value in row-major order.
void Flatten(const Variant& v, std::vector<const Variant*>& out) {
  // Stores pointers into v, so the result is valid only while v lives. FormatReplyCsv keeps
  // h.value alive for as long as it needs them.
  if (!v.IsArray()) {
    out.push_back(&v);
    return;
  }
  for (const Variant& item : v.Array().Items()) Flatten(item, out);
}

}  // namespace

// Numbering applies only to the four read calls. itemBytes comes from the size of the asked types,
// with the master's word adjustment. Coils get 0 and drop their types, so CsvHeader and Items
// treat each coil as one field.
ReplyStyle StyleOf(const CtlOptions& o) {
  ReplyStyle s;
  s.format = o.format;
  s.hex = o.hex;
  s.types = o.request.dataType;
  s.wordOrder = o.wordOrder;
  const TModBusCallType call = o.request.call;
  s.numbered = call == mbReadHoldRegs || call == mbReadInputRegs || call == mbReadHoldCoils ||
               call == mbReadInputCoils;
  if (s.numbered) {
    // firstNumber is the number shown, in the user's counting. With --one-based, --read-input 1
    // shows register 1.
    s.firstNumber = o.request.regAddr + (o.oneBased ? 1 : 0);
    const bool coils = call == mbReadHoldCoils || call == mbReadInputCoils;
    s.itemBytes = coils ? 0 : DataTypesSize(o.request.dataType, o.master.adjustToWord);
    s.items = o.request.count;
    // Coils are bits, so any asked data types would only distort the field count.
    if (coils) s.types = {};
  }
  return s;
}

std::string_view CallTypeName(std::int64_t call) {
  static constexpr std::string_view kNames[] = {
      "mbExchange",       "mbGetDevName",     "mbReadHoldRegs",  "mbWriteHoldRegs",
      "mbReadInputRegs",  "mbReadHoldCoils",  "mbWriteHoldCoils", "mbReadInputCoils",
      "mbReadTimeArch",   "mbReadIndexArch",  "mbReadStatus",    "mbDiagnostics",
      "mbReadTimeArch2",  "mbCustom",
  };
  // A name's position in kNames is its call number, so negatives and numbers past the last name
  // give "".
  if (call < 0 || call >= static_cast<std::int64_t>(std::size(kNames))) return "";
  return kNames[call];
}

std::string ValueJson(const Variant& v) {
  std::string out;
  AppendValue(out, v, ValueStyle::Json);
  return out;
}

std::string FormatReplyText(const Variant& reply, const ReplyStyle& style) {
  ReplyHead h;
  if (const std::string why = ReadHead(reply, style, h); !why.empty())
    return "malformed reply: " + why;
  const std::string_view name = CallTypeName(h.call);
  std::string out = name.empty() ? std::to_string(h.call) : std::string(name);
  out += " qid=" + std::to_string(h.qid) + " addr=" + std::to_string(h.addr) +
         " fn=" + std::to_string(h.fn) + " result=" + std::to_string(h.result) + " " +
         std::string(NameOf(h.result));
  if (const std::string text = TextOf(h.result); !text.empty()) {
    out += ' ';
    AppendString(out, text);
  }
  out += " value=";
  // Empty and Null bypass numbering and print as the words the value style gives them, e.g.
  // "value=empty".
  const bool hasValue = !h.value.IsEmpty() && !h.value.IsNull();
  if (hasValue && Numbered(style, h)) AppendNumbered(out, style, h.value);
  else AppendValue(out, h.value, ValueStyle::Text, style.hex);
  return out;
}

std::string FormatReplyJson(const Variant& reply, const ReplyStyle& style) {
  ReplyHead h;
  if (const std::string why = ReadHead(reply, style, h); !why.empty()) {
    std::string out = "{\"error\":";
    AppendString(out, "malformed reply: " + why);
    return out + "}";
  }
  std::string out = "{\"call\":" + std::to_string(h.call) + ",\"qid\":" + std::to_string(h.qid) +
                    ",\"addr\":" + std::to_string(h.addr) + ",\"fn\":" + std::to_string(h.fn) +
                    ",\"result\":" + std::to_string(h.result) + ",\"result_name\":";
  AppendString(out, NameOf(h.result));
  out += ",\"result_text\":";
  AppendString(out, TextOf(h.result));
  // "reg" follows the call and the style, not the value. A read that got no answer still carries
  // it beside a null value.
  if (Numbered(style, h)) out += ",\"reg\":" + std::to_string(style.firstNumber);
  out += ",\"value\":";
  AppendValue(out, h.value, ValueStyle::Json);
  return out + "}";
}

// A call that is not numbered gets a single "value" column, whatever the reply holds. A numbered
// read gets items × fields columns, each field under its item's number. A number used more than
// once gets .0, .1 and so on in order: u8 from 100 with count 3 gives 100.0,100.1,101.
std::string CsvHeader(const ReplyStyle& style) {
  std::string out = "time,addr,call,qid,fn,result,result_name,result_text";
  if (!style.numbered) return out + ",value";
  const std::size_t fields = style.types.size() > 1 ? style.types.size() : 1;
  std::vector<std::int64_t> numbers;
  for (std::int32_t k = 0; k < style.items; ++k)
    for (std::size_t f = 0; f < fields; ++f) numbers.push_back(ItemNumber(style, k));
  // All numbers are counted first, so a number that appears once stays bare while every repeated
  // one gets a suffix, its first use included.
  std::map<std::int64_t, int> count, seen;
  for (std::int64_t n : numbers) ++count[n];
  for (std::int64_t n : numbers) {
    out += ',' + std::to_string(n);
    if (count[n] > 1) out += '.' + std::to_string(seen[n]++);
  }
  return out;
}

std::string FormatReplyCsv(const Variant& reply, const ReplyStyle& style, std::string_view time) {
  std::string out = CsvField(time);
  ReplyHead h;
  if (const std::string why = ReadHead(reply, style, h); !why.empty())
    return out + ",,,,,,," + CsvField("malformed reply: " + why);
  const std::string_view name = CallTypeName(h.call);
  out += ',' + std::to_string(h.addr) + ',' +
         (name.empty() ? std::to_string(h.call) : std::string(name)) + ',' +
         std::to_string(h.qid) + ',' + std::to_string(h.fn) + ',' + std::to_string(h.result) +
         ',' + std::string(NameOf(h.result)) + ',' + CsvField(TextOf(h.result));
  std::vector<const Variant*> scalars;
  // Flattening yields record fields one by one in row order, which is the order of CsvHeader's
  // columns.
  if (!h.value.IsEmpty() && !h.value.IsNull()) Flatten(h.value, scalars);
  for (const Variant* v : scalars) {
    std::string field;
    AppendScalar(field, *v, ValueStyle::Csv, style.hex);
    out += ',' + CsvField(field);
  }
  // A reply without its values keeps the columns of the header, so that a table lines up.
  if (Numbered(style, h)) {
    // Pads with empty fields up to items × fields. A row that is already that long or longer gets
    // no padding, and nothing is cut.
    const std::size_t fields = style.types.size() > 1 ? style.types.size() : 1;
    for (std::size_t k = scalars.size(); k < static_cast<std::size_t>(style.items) * fields; ++k)
      out += ',';
  }
  return out;
}

// Text also takes any format value not listed.
std::string FormatReply(const Variant& reply, const ReplyStyle& style, std::string_view time) {
  switch (style.format) {
    case OutputFormat::Json: return FormatReplyJson(reply, style);
    case OutputFormat::Csv: return FormatReplyCsv(reply, style, time);
    case OutputFormat::Text: break;
  }
  return FormatReplyText(reply, style);
}

std::string CsvTime(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  // Floor division for times before the epoch. At -1 ms, secs becomes -1 and the millisecond
  // expression below gives 999, so the stamp shows the second before the epoch plus .999.
  const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000 - (ms.count() % 1000 < 0));
  std::tm local{};
  // Local time follows the process's TZ setting, which the tests set explicitly.
  localtime_r(&secs, &local);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(((ms.count() % 1000) + 1000) % 1000));
  return buf;
}

}  // namespace tarvo::ctl

// The command line of tarvoctl --bitbus, its --help, and the line of each event.

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>

#include "platform/variant/OleDate.h"
#include "tools/tarvoctl/CtlBitBus.h"
#include "platform/serial/PortName.h"
#include "tools/tarvoctl/CtlParse.h"
#include "tools/tarvoctl/CtlValueText.h"

namespace tarvo::ctl {

namespace {

// One request option. takesAddress says the option's own value is parsed into target; the others
// take a byte list, a time or no value.
struct RequestName {
  const char* option;
  BBRequest request;
  bool takesAddress;  // the option's own value: a parameter, memory, run or archive address
};
// Searched in full for every argument, so the order of the rows does not matter.
constexpr RequestName kRequests[] = {
    {"--read-int", BBRequest::ReadInt, true},         {"--read-float", BBRequest::ReadFloat, true},
    {"--read-str", BBRequest::ReadStr, true},         {"--read-mem", BBRequest::ReadMem, true},
    {"--write-int", BBRequest::WriteInt, true},       {"--write-float", BBRequest::WriteFloat, true},
    {"--write-str", BBRequest::WriteStr, true},       {"--write-mem", BBRequest::WriteMem, true},
    {"--run", BBRequest::Run, true},                  {"--init", BBRequest::Init, false},
    {"--exchange", BBRequest::Exchange, false},       {"--read-archive", BBRequest::ReadArchive, true},
    {"--read-date", BBRequest::ReadDate, false},      {"--read-time", BBRequest::ReadTime, false},
    {"--set-date", BBRequest::SetDate, false},
};

// The local time now, as the instrument's clock is set.
double LocalNow() {
  // localtime_r converts in the machine's time zone. tm_year counts from 1900 and tm_mon from 0,
  // hence the +1900 and +1 below.
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return EncodeOleDate({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec, 0});
}

double ReadReal(const std::string& option, const std::string& text) {
  double d = 0;
  // from_chars accepts "inf" and "nan", so isfinite is what rejects them. An overflowing value
  // sets ec, and trailing text such as "1.5x" leaves p short of the end.
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || !std::isfinite(d))
    throw CtlUsageError(option + ": '" + text + "' is not a number");
  return d;
}

// The data type of an archive read: one Variant of the type, or an array of one per field.
Variant ArchiveType(const std::string& option, const std::string& text) {
  // Each code is turned into a Variant by parsing "0" as that type, so the element carries the
  // type in its variant kind with a zero value.
  const std::vector<std::int32_t> codes = ReadDataTypes(option, text);
  std::vector<Variant> items;
  for (std::int32_t code : codes) items.push_back(ReadRegisterValue(option, "0", code));
  // One type is passed as a bare Variant, and several as a VT_VARIANT array, one per field.
  if (items.size() == 1) return items.front();
  return Variant(SafeArray::Of(VT_VARIANT, std::move(items)));
}

}  // namespace

BitBusOptions ParseBitBusOptions(const std::vector<std::string>& args) {
  BitBusOptions o;
  bool seen = false;
  bool linkGiven = false;
  // These values are kept as text and parsed after the loop, because their meaning depends on the
  // request, which may come later on the line.
  std::string value, length, bytes, bank, type;  // read once the request is known
  bool valueGiven = false, lengthGiven = false, bytesGiven = false, bankGiven = false,
       typeGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], inlineText;
    bool inlineValue = false;
    // "--addr=5" splits at the first '=' into the name "--addr" and the value "5"; any later '='
    // stays in the value. Only options starting with "--" are split, so "-h" never is.
    if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      inlineText = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    // Uses the inline value, else the next argument, advancing i so the loop does not read that
    // argument again as an option.
    auto take = [&]() -> std::string {
      if (inlineValue) return inlineText;
      if (i + 1 >= args.size()) throw CtlUsageError(name + " needs a value");
      return args[++i];
    };
    // Used by options without a value, so "--json=1" is an error rather than silently true.
    auto flag = [&] {
      if (inlineValue) throw CtlUsageError(name + " takes no value");
    };
    const RequestName* req = nullptr;
    for (const RequestName& r : kRequests)
      if (name == r.option) req = &r;
    if (name == "--bitbus") {
      // Refused even when both ports are the same.
      if (seen) throw CtlUsageError("--bitbus is given twice");
      seen = true;
      o.port = take();
      if (!IsSerialPortName(o.port))
        throw CtlUsageError("--bitbus wants the port: COMn or an absolute device path such as "
                            "/dev/ttyUSB0, not '" + o.port + "'");
    } else if (req) {
      if (o.request != BBRequest::None)
        throw CtlUsageError(name + " and " + o.requestOption + ": one request at a time");
      o.request = req->request;
      o.requestOption = name;
      if (req->takesAddress) {
        // Parameter and run addresses are code << 8 | sub (sub 0xFF: none); memory and archive
        // addresses are 32 bits, of which the low 16 travel.
        const bool wide = req->request == BBRequest::ReadMem ||
                          req->request == BBRequest::WriteMem ||
                          req->request == BBRequest::ReadArchive;
        // The cast keeps all 32 bits, so memory and archive addresses from 0x80000000 up are
        // stored as negative numbers in target.
        o.target = static_cast<std::int32_t>(ReadInt(name, take(), 0, wide ? 0xFFFFFFFF : 0xFFFF));
      } else if (req->request == BBRequest::Exchange) {
        o.bytes = ReadHexBytes(name, take());
        // A byte list that parses to nothing, such as "", is refused.
        if (o.bytes.empty()) throw CtlUsageError("--exchange needs at least one byte");
      } else if (req->request == BBRequest::SetDate) {
        const std::string t = take();
        o.floatValue = t == "now" ? LocalNow() : EncodeOleDate(ReadTime(name, t));
        // The date is decoded back to check its year, so "now" is checked the same way as a given
        // time.
        const DateTimeParts p = DecodeOleDate(o.floatValue);
        if (p.year < 2000 || p.year > 2099)
          throw CtlUsageError("--set-date: the instrument keeps years 2000 to 2099, not " +
                              std::to_string(p.year));
      } else {
        // --init, --read-date and --read-time take no value; an inline value for them is an error.
        flag();
      }
    } else if (name == "--value") {
      value = take();
      valueGiven = true;
    } else if (name == "--length") {
      length = take();
      lengthGiven = true;
    } else if (name == "--bytes") {
      bytes = take();
      bytesGiven = true;
    } else if (name == "--bank") {
      bank = take();
      bankGiven = true;
    } else if (name == "--type") {
      type = take();
      typeGiven = true;
    } else if (name == "--speed") {
      o.speed = static_cast<std::int32_t>(ReadInt(name, take(), 50, 4'000'000));
    } else if (name == "--rs232" || name == "--rs422" || name == "--rs485") {
      flag();
      if (linkGiven) throw CtlUsageError("one of --rs232, --rs422 and --rs485");
      linkGiven = true;
      // A second link option is refused even when it repeats the first.
      o.linkType = name == "--rs232" ? 0 : name == "--rs422" ? 1 : 2;
    } else if (name == "--addr") {
      o.address = static_cast<std::int32_t>(ReadInt(name, take(), 0, 255));
    } else if (name == "--qid") {
      // Any int32 is accepted as qid, negatives included.
      o.qid = static_cast<std::int32_t>(ReadInt(name, take(), INT32_MIN, INT32_MAX));
    } else if (name == "--retries") {
      o.retries = static_cast<std::int32_t>(ReadInt(name, take(), 1, 100));
    } else if (name == "--period") {
      o.period = static_cast<std::int32_t>(ReadInt(name, take(), 0, 86'400'000));
    } else if (name == "--before") {
      o.before = static_cast<std::int32_t>(ReadInt(name, take(), 0, 600'000));
    } else if (name == "--between") {
      o.between = static_cast<std::int32_t>(ReadInt(name, take(), 0, 600'000));
    } else if (name == "--betweens") {
      const std::string t = take();
      // The words and the digits are two spellings of the same two settings.
      if (t == "small" || t == "0") o.betweens = 0;
      else if (t == "big" || t == "1") o.betweens = 1;
      else throw CtlUsageError("--betweens wants small or big, not '" + t + "'");
    } else if (name == "--count") {
      // 0 is accepted; the help text gives it as no end.
      o.count = ReadInt(name, take(), 0, 1'000'000'000);
    } else if (name == "--timeout") {
      o.timeoutMs = static_cast<std::int32_t>(ReadInt(name, take(), 1, 3'600'000));
    } else if (name == "--json") {
      flag();
      o.json = true;
    } else if (name == "--verbose") {
      flag();
      o.verbose = true;
    } else if (name == "--bus") {
      o.bus = take();
      if (o.bus.empty()) throw CtlUsageError("--bus needs an address");
    } else if (name == "--system") {
      flag();
      o.bus = "system";
    } else if (name == "--host") {
      o.host = take();
      if (o.host.empty()) throw CtlUsageError("--host needs a host name");
    } else if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--version") {
      o.version = true;
    } else {
      // The message quotes the argument as written, with any "=value" still attached.
      throw CtlUsageError("'" + args[i] + "' is not an option of --bitbus (see tarvoctl "
                          "--bitbus --help)");
    }
  }
  if (!seen) throw CtlUsageError("--bitbus is missing");
  // Help and version return before the request checks, but only once --bitbus has been seen.
  if (o.help || o.version) return o;
  if (o.request == BBRequest::None)
    throw CtlUsageError("--bitbus needs a request: --read-int, --read-float, --read-str, "
                        "--read-mem, --write-int, --write-float, --write-str, --write-mem, --run, "
                        "--init, --exchange, --read-archive, --read-date, --read-time or "
                        "--set-date");
  const std::string& r = o.requestOption;
  // A value option given to a request that does not use it is an error rather than being ignored.
  auto unused = [&](bool given, const char* option) {
    if (given) throw CtlUsageError(std::string(option) + " is not an option of " + r);
  };
  // The value of the writes.
  const bool write = o.request == BBRequest::WriteInt || o.request == BBRequest::WriteFloat ||
                     o.request == BBRequest::WriteStr;
  if (write && !valueGiven) throw CtlUsageError(r + " needs --value");
  if (!write) unused(valueGiven, "--value");
  if (o.request == BBRequest::WriteInt)
    o.intValue = static_cast<std::int32_t>(ReadInt("--value", value, INT32_MIN, INT32_MAX));
  if (o.request == BBRequest::WriteFloat) o.floatValue = ReadReal("--value", value);
  if (o.request == BBRequest::WriteStr) o.textValue = value;
  // The memory requests.
  if (o.request == BBRequest::ReadMem) {
    if (!lengthGiven) throw CtlUsageError("--read-mem needs --length");
    // The frame carries a placeholder per byte: with its six other bytes at most 255.
    o.memLength = static_cast<std::int32_t>(ReadInt("--length", length, 1, 249));
  } else {
    unused(lengthGiven, "--length");
  }
  if (o.request == BBRequest::WriteMem) {
    if (!bytesGiven) throw CtlUsageError("--write-mem needs --bytes");
    o.bytes = ReadHexBytes("--bytes", bytes);
    if (o.bytes.empty()) throw CtlUsageError("--bytes needs at least one byte");
  } else {
    unused(bytesGiven, "--bytes");
  }
  // The archive.
  if (o.request == BBRequest::ReadArchive) {
    if (!typeGiven) throw CtlUsageError("--read-archive needs --type (e.g. u16 or u32,i16)");
    o.dataType = ArchiveType("--type", type);
    // Without --bank, the bank stays 0.
    if (bankGiven) o.bank = static_cast<std::int32_t>(ReadInt("--bank", bank, 0, 255));
  } else {
    unused(typeGiven, "--type");
    unused(bankGiven, "--bank");
  }
  // Init and the archive are one-shot requests of the object.
  if (o.period > 0 && (o.request == BBRequest::Init || o.request == BBRequest::ReadArchive))
    throw CtlUsageError(r + " is made once: --period does not go with it");
  return o;
}

std::int32_t DefaultTimeoutMs(const BitBusOptions& o) {
  const bool run = o.request == BBRequest::Run || o.request == BBRequest::Init;
  // Each attempt: the answer delay, the answer's bytes, and the run sequence's three answers.
  const std::int64_t attempt =
      static_cast<std::int64_t>(o.before) * (run ? 3 : 2) + (run ? 40'000 : 0) + 2'000;
  // With the defaults (period 0, retries 1), a read waits 0+3000+5000 = 8000 ms, and a run waits
  // 48500 ms.
  const std::int64_t ms = o.period + attempt * o.retries + 5'000;
  // The sum is worked out in 64 bits and clamped to int32 before returning.
  return static_cast<std::int32_t>(std::min<std::int64_t>(ms, INT32_MAX));
}

std::string BBResultName(std::int32_t result) {
  static const char* const names[] = {"bbcOK", "bbcNO", "bbcERL", "bbcERD", "bbcERC"};
  // Any number outside 0 to 4 has no name and gives "".
  return result >= 0 && result <= 4 ? names[result] : "";
}

std::string BBResultText(std::int32_t result) {
  static const char* const texts[] = {
      "answer decoded", "the instrument refused the request",
      "no valid answer after all attempts", "an answer came but was not decodable",
      "the request could not be written to the port"};
  // The texts follow the same order as the names above; other numbers give "unknown result".
  return result >= 0 && result <= 4 ? texts[result] : "unknown result";
}

std::string FormatBitBusEvent(const std::string& name, const std::vector<Variant>& args,
                              BBRequest request, bool json) {
  // The arguments of each event: the address's name (none for OnExchange) and whether a value
  // comes before the result.
  struct Shape {
    // count is the exact number of arguments. The qid is always first, the result last and the
    // value, when there is one, just before the result.
    std::size_t count;
    const char* address;
    bool value;
  };
  // OnExchange has 3 arguments (qid, value, result), and OnRun has 4 (qid, bbaddr, run address,
  // result).
  static const std::map<std::string, Shape> shapes = {
      {"OnExchange", {3, nullptr, true}},  {"OnRun", {4, "run", false}},
      {"OnReadInt", {5, "par", true}},     {"OnReadFloat", {5, "par", true}},
      {"OnReadStr", {5, "par", true}},     {"OnReadMem", {5, "mem", true}},
      {"OnWriteInt", {5, "par", true}},    {"OnWriteFloat", {5, "par", true}},
      {"OnWriteStr", {5, "par", true}},    {"OnWriteMem", {5, "mem", true}},
  };
  const auto it = shapes.find(name);
  // An unknown event or a wrong argument count returns an error line instead of throwing, in the
  // chosen output style.
  if (it == shapes.end() || args.size() != it->second.count) {
    const std::string what = "malformed event: " + name + " with " +
                             std::to_string(args.size()) + " arguments";
    if (!json) return what;
    std::string out = "{\"error\":";
    AppendString(out, what);
    return out + "}";
  }
  const Shape& s = it->second;
  const std::int32_t qid = args[0].ToInt32();
  const std::int32_t result = args.back().ToInt32();
  const bool hasAddress = s.address != nullptr;
  const std::int32_t bbAddr = hasAddress ? args[1].ToInt32() : 0;
  const std::int32_t address = hasAddress ? args[2].ToInt32() : 0;
  // A failed answer's value means nothing: JSON says null, the text line leaves it out.
  const Variant* value = s.value ? &args[args.size() - 2] : nullptr;
  const bool failed = result != 0;
  // Array values such as the bytes of a memory read are flagged, so the text style prints them as
  // a bracketed list.
  const bool bytes = value && value->IsArray();
  // The value as a date, for the requests of the instrument's clock.
  std::string date;
  // Only a successful answer to one of the clock requests gets a date.
  if (value && result == 0 &&
      (request == BBRequest::ReadDate || request == BBRequest::ReadTime ||
       request == BBRequest::SetDate)) {
    date = FormatOleDate(value->ToDouble());
    // For --read-time, characters 11 to 18 of a "YYYY-MM-DD hh:mm:ss" text keep only "hh:mm:ss".
    // Other requests cut anything past the seconds.
    if (request == BBRequest::ReadTime && date.size() >= 19) date = date.substr(11, 8);
    else if (date.size() > 19) date.resize(19);
  }
  std::string out;
  if (json) {
    out = "{\"event\":";
    AppendString(out, name);
    out += ",\"qid\":" + std::to_string(qid);
    if (hasAddress) {
      out += ",\"bbaddr\":" + std::to_string(bbAddr) + ",\"" + s.address +
             "\":" + std::to_string(static_cast<std::uint32_t>(address));
    }
    // A failed answer still shows the key, with null, so JSON readers always find "value".
    if (value && failed) out += ",\"value\":null";
    else if (value) {
      out += ",\"value\":";
      AppendValue(out, *value, ValueStyle::Json);
    }
    if (!date.empty()) {
      out += ",\"date\":";
      AppendString(out, date);
    }
    out += ",\"result\":" + std::to_string(result) + ",\"result_name\":";
    AppendString(out, BBResultName(result));
    if (result != 0) {
      out += ",\"result_text\":";
      AppendString(out, BBResultText(result));
    }
    return out + "}";
  }
  out = name + " qid=" + std::to_string(qid);
  if (hasAddress) {
    char hex[16];
    // At least four upper-case digits: 16 gives "0x0010" and 0x10FF gives "0x10FF". Sixteen bytes
    // fit "0x", eight digits and the terminator.
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(address));
    out += " bbaddr=" + std::to_string(bbAddr) + " " + s.address + "=" + hex;
  }
  if (value && !failed) {
    out += " value=";
    AppendValue(out, *value, ValueStyle::Text, bytes);
  }
  if (!date.empty()) out += " date=\"" + date + "\"";
  out += " result=" + std::to_string(result);
  // A result outside the known range prints no name, only its number and "unknown result".
  if (const std::string n = BBResultName(result); !n.empty()) out += " " + n;
  if (result != 0) out += " \"" + BBResultText(result) + "\"";
  return out;
}

std::string BitBusUsageText() {
  // The same text serves --help. It repeats the option ranges and defaults the parser enforces, so
  // changing one means changing the other.
  return R"(Usage: tarvoctl --bitbus PORT [link] REQUEST [settings] [--json] [--count N] [--timeout MS]
                [--bus ADDRESS | --system | --host [USER@]HOST]

Asks a BitBus instrument through the communication server's class BBComMaster and prints each
answer as one line of text or JSON:

  OnReadInt qid=1 bbaddr=3 par=0x10FF value=42 result=0 bbcOK
  OnReadMem qid=1 bbaddr=3 mem=0x0010 value=[0x10,0x11,0x12] result=0 bbcOK
  OnRun qid=1 bbaddr=3 run=0x4500 result=2 bbcERL "no valid answer after all attempts"

Link:
  --bitbus PORT         the instrument's port: COMn or a device path
  --speed N             bits per second, any from 50 to 4000000 (default 19200)
  --rs232 | --rs422 | --rs485
                        the link type (default --rs232: one instrument, no address)

Request (one of):
  --read-int PAR        a parameter as an integer; PAR is code << 8 | sub-index, a sub-index of
                        0xFF meaning none: 0x10FF is code 0x10, 0x4500 code 0x45 sub 0
  --read-float PAR      a parameter as a real number
  --read-str PAR        a parameter as text
  --read-mem ADDR --length N
                        N bytes (1-249) of memory from ADDR (above 0xFFFF: the far memory)
  --write-int PAR --value N
  --write-float PAR --value X
  --write-str PAR --value TEXT
  --write-mem ADDR --bytes HEX
                        bytes such as "01 0A ff" into memory from ADDR
  --run RUNADDR         run an instrument command (0x4500 and 0x5400: the initialisation, which
                        may take 40 s to finish)
  --init                the initialisation as a plain exchange of 0x45 0x00
  --exchange HEX        a raw frame body such as "66 01"; the answer's bytes come back
  --read-archive ADDR --type TYPES [--bank N]
                        an archive record at ADDR: TYPES (i8 u8 i16 u16 i32 u32 f32, or a record
                        such as u32,i16) tell how many bytes; bank 0 (default) or another
  --read-date           the instrument's date (the value is also printed as date="...")
  --read-time           the instrument's time of day
  --set-date TIME       set the instrument's clock: "YYYY-MM-DD hh:mm:ss" or now (local time)

Request settings:
  --addr N              the instrument's address 0-255 on RS-422/485 (default 1)
  --qid N               the request's identifier, reported with each answer (default 1)
  --retries N           attempts before a request fails (default 1)
  --before MS           the answer delay: how long the first byte may take (default 500)
  --between MS          the inter-byte timeout of the answer (default 70)
  --betweens small|big  the pause between sent bytes: none or 1 ms (default big)
  --period MS           repeat the request every MS ms (default 0: once); --init and
                        --read-archive are made once

Output and run:
  --json                one JSON object per answer instead of a text line
  --count N             stop after N answers (default: 1 for a request made once; a periodic
                        one runs until interrupted); 0: no end
  --timeout MS          give up when no answer comes within MS ms (default: enough for every
                        attempt, the run sequence's final answer and the period)
  --verbose             report the link's state on standard error
  --bus ADDRESS         the bus at this D-Bus address (default: $TARVO_BUS, else the session
                        bus; TARVO_BUS may also be "session" or "system")
  --system              the system bus
  --host [USER@]HOST    the system bus of another machine, reached over SSH
  --help, -h            this text

Results: 0 bbcOK the answer was decoded; 1 bbcNO the instrument refused the request; 2 bbcERL
no valid answer after all attempts; 3 bbcERD an answer that could not be decoded; 4 bbcERC the
request could not be written to the port. A failed answer carries no value.

Exit status: 0 every result 0; 1 some other result; 2 bad arguments, or a request the server
refused at the call (its reason is printed); 3 no server, the link could not be opened or was
closed, or the server left the bus; 4 no answer in time; 130 interrupted (SIGINT); 143
terminated (SIGTERM). The request is stopped and the link let go either way.
)";
}

}  // namespace tarvo::ctl

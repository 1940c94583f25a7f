/*
 * Turns a tarvoctl argument list into one CtlOptions value, raising CtlUsageError with a message
 * that names the option or value at fault. ParseCtlOptions first looks for --help, -h or --version
 * and returns at once if it finds one. Otherwise Collect checks every argument against kOptions
 * and stores it in a Given, which holds each option once and at most one link and one request. The
 * Read* steps then fill CtlOptions in a fixed order. ReadRequestFields uses master.adjustToWord
 * set by ReadMaster, and ReadLayout and ReadRun use request.call set by ReadRequestOptions.
 */
#include "tools/tarvoctl/CtlOptions.h"

#include <algorithm>
#include <limits>
#include <map>

#include "server/core/Definitions.h"

namespace tarvo::ctl {

namespace {

// What an option does on the command line; options of one group exclude each other where the
// group says so (one link, one request).
enum class Group { Help, Link, LinkSetting, Master, Request, RequestField, Layout, Run };

// One entry of the option table; takesValue decides whether Collect takes a value, either inline
// after '=' or from the next argument.
struct OptionSpec {
  const char* name;
  bool takesValue;
  Group group;
};

// Every option the parser accepts; any name not found here is reported as unknown. FindOption
// returns the first match, so names must be unique.
constexpr OptionSpec kOptions[] = {
    {"--help", false, Group::Help},
    {"--version", false, Group::Help},
    {"--rs232", true, Group::Link},
    {"--rs485", true, Group::Link},
    {"--usb", true, Group::Link},
    {"--usb-config", true, Group::LinkSetting},
    {"--usb-iface", true, Group::LinkSetting},
    {"--read-timeout", true, Group::LinkSetting},
    {"--write-timeout", true, Group::LinkSetting},
    {"--modem", true, Group::Link},
    {"--number", true, Group::LinkSetting},
    {"--init", true, Group::LinkSetting},
    {"--pulse", false, Group::LinkSetting},
    {"--dial-attempts", true, Group::LinkSetting},
    {"--dial-pause", true, Group::LinkSetting},
    {"--dial-timeout", true, Group::LinkSetting},
    {"--tftp", true, Group::Link},
    {"--tcp", true, Group::Link},
    {"--tcp-raw", true, Group::Link},
    {"--connect-timeout", true, Group::LinkSetting},
    {"--proxy", true, Group::LinkSetting},
    {"--proxy-user", true, Group::LinkSetting},
    {"--proxy-password", true, Group::LinkSetting},
    {"--baud", true, Group::LinkSetting},
    {"--flow", true, Group::LinkSetting},
    {"--answer-delay", true, Group::LinkSetting},
    {"--byte-timeout", true, Group::LinkSetting},
    {"--link-attempts", true, Group::LinkSetting},
    {"--addr", true, Group::Master},
    {"--ascii", false, Group::Master},
    {"--parity", true, Group::Master},
    {"--retries", true, Group::Master},
    {"--adjust-to-word", false, Group::Master},
    {"--optimal", false, Group::Master},
    {"--read-holding", true, Group::Request},
    {"--read-input", true, Group::Request},
    {"--write-holding", true, Group::Request},
    {"--read-coils", true, Group::Request},
    {"--read-discrete", true, Group::Request},
    {"--write-coils", true, Group::Request},
    {"--status", false, Group::Request},
    {"--diag", true, Group::Request},
    {"--dev-name", false, Group::Request},
    {"--arch-time", true, Group::Request},
    {"--arch-time2", true, Group::Request},
    {"--arch-index", true, Group::Request},
    {"--raw", true, Group::Request},
    {"--count", true, Group::RequestField},
    {"--type", true, Group::RequestField},
    {"--values", true, Group::RequestField},
    {"--data", true, Group::RequestField},
    {"--time", true, Group::RequestField},
    {"--arch-type", true, Group::RequestField},
    {"--time-field", true, Group::RequestField},
    {"--index", true, Group::RequestField},
    {"--bytes", true, Group::RequestField},
    {"--one-based", false, Group::Layout},
    {"--word-order", true, Group::Layout},
    {"--period", true, Group::Run},
    {"--count-replies", true, Group::Run},
    {"--timeout", true, Group::Run},
    {"--qid", true, Group::Run},
    {"--json", false, Group::Run},
    {"--csv", false, Group::Run},
    {"--hex", false, Group::Run},
};

// One request option: its call type, the largest value of its argument (-1: no argument), the
// fields that go with it and those it cannot do without.
struct RequestSpec {
  const char* name;
  TModBusCallType call;
  // Upper bound for the request option's own value, checked by ReadRequestOptions; -1 marks the
  // request options that have no value.
  std::int64_t argMax;
  // Any RequestField option given that is not listed here is rejected; `required` must also be
  // present on the command line.
  std::vector<std::string_view> fields;
  std::vector<std::string_view> required;
};

// Built once on the first call. Each Request-group name in kOptions needs an entry here, because
// ReadRequestOptions uses its lookup result without a check.
const std::vector<RequestSpec>& Requests() {
  static const std::vector<RequestSpec> kRequests = {
      {"--read-holding", mbReadHoldRegs, 0xFFFF, {"--count", "--type"}, {}},
      {"--read-input", mbReadInputRegs, 0xFFFF, {"--count", "--type"}, {}},
      {"--write-holding", mbWriteHoldRegs, 0xFFFF, {"--values", "--type"}, {"--values"}},
      {"--read-coils", mbReadHoldCoils, 0xFFFF, {"--count"}, {}},
      {"--read-discrete", mbReadInputCoils, 0xFFFF, {"--count"}, {}},
      {"--write-coils", mbWriteHoldCoils, 0xFFFF, {"--values"}, {"--values"}},
      {"--status", mbReadStatus, -1, {}, {}},
      {"--diag", mbDiagnostics, 0xFFFF, {"--data"}, {}},
      {"--dev-name", mbGetDevName, -1, {}, {}},
      {"--arch-time", mbReadTimeArch, 0xFFFF, {"--count", "--time", "--type"},
       {"--time", "--type"}},
      {"--arch-time2", mbReadTimeArch2, 0xFFFF,
       {"--count", "--time", "--type", "--arch-type", "--time-field"}, {"--time", "--type"}},
      {"--arch-index", mbReadIndexArch, 0xFFFF, {"--count", "--index", "--type"},
       {"--index", "--type"}},
      {"--raw", mbExchange, 0xFF, {"--bytes"}, {}},
  };
  return kRequests;
}

// The server's limit on the data bytes of one request.
constexpr int kMaxRequestBytes = 255;
// Coil reads: the byte count plus the odd-count marker must stay within the limit.
constexpr int kMaxReadCoils = 2032;
constexpr int kMaxWriteCoils = 2040;
// A ModBus PDU is at most 253 bytes: the function code and 252 bytes of data.
constexpr int kMaxExchangeBytes = 252;
// Upper bound of --timeout: 86,400,000 ms is one day.
constexpr std::int64_t kMaxTimeoutMs = 86400000;

// Linear, exact-text search; returns nullptr for any name not in kOptions.
const OptionSpec* FindOption(std::string_view name) {
  for (const OptionSpec& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

// The options as given, in order, each once.
class Given {
 public:
  // Rejects a repeat even when it carries the same value; flags are stored with an empty value.
  void Add(const OptionSpec& def, std::string value) {
    if (Has(def.name)) throw CtlUsageError(std::string(def.name) + " given twice");
    items_.emplace_back(def.name, std::move(value));
  }
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // Dereferences without a check, so callers test Has first.
  const std::string& Value(std::string_view name) const { return *Find(name); }
  // The first option given of the group, or nullptr.
  const char* FirstOf(Group g) const {
    // "First" follows the command-line order. Stored names all came from kOptions, so FindOption
    // never returns null here.
    for (const auto& [name, value] : items_)
      if (FindOption(name)->group == g) return FindOption(name)->name;
    return nullptr;
  }
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  const std::string* Find(std::string_view name) const {
    for (const auto& [n, v] : items_)
      if (n == name) return &v;
    return nullptr;
  }
  std::vector<std::pair<std::string, std::string>> items_;
};

// Accepts both "--name=value" and "--name value". A value-taking option swallows the next argument
// as it stands, so "--addr --ascii" makes "--ascii" the address text.
Given Collect(const std::vector<std::string>& args) {
  Given given;
  for (std::size_t k = 0; k < args.size(); ++k) {
    std::string name = args[k];
    std::string value;
    bool inlineValue = false;
    // Splits at the first '=', and only for arguments that start with "--". "--baud=9600" gives
    // "--baud" and "9600"; "--baud=" gives an empty value that still counts as given.
    if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    const OptionSpec* def = FindOption(name);
    if (!def) throw CtlUsageError("unknown option '" + name + "' (see --help)");
    if (def->takesValue && !inlineValue) {
      if (k + 1 >= args.size()) throw CtlUsageError(name + " needs a value");
      value = args[++k];
    } else if (!def->takesValue && inlineValue) {
      throw CtlUsageError(name + " takes no value");
    }
    // Runs before Add, so a repeated link or request option, such as --rs232 twice, gets this
    // message rather than "given twice".
    if (def->group == Group::Link || def->group == Group::Request) {
      if (const char* first = given.FirstOf(def->group))
        throw CtlUsageError(name + ": only one " +
                            (def->group == Group::Link ? "link" : "request") + " at a time (" +
                            first + " was given)");
    }
    given.Add(*def, std::move(value));
  }
  return given;
}

template <typename T>
T Int(const Given& g, std::string_view name, std::int64_t lo, std::int64_t hi, T fallback) {
  return g.Has(name) ? static_cast<T>(ReadInt(name, g.Value(name), lo, hi)) : fallback;
}

// Accepts COM1 to COM256, with letters in either case, because clearing bit 0x20 folds lower case
// to upper. "com12" passes; "COM0" and "COM01" fail on the leading zero, and "COM257" fails the
// range.
bool IsComName(const std::string& s) {
  if (s.size() < 4 || s.size() > 6) return false;
  for (int i = 0; i < 3; ++i)
    if ((s[i] & ~0x20) != "COM"[i]) return false;
  if (s[3] == '0') return false;
  int n = 0;
  for (std::size_t i = 3; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    n = n * 10 + (s[i] - '0');
  }
  return n >= 1 && n <= 256;
}

void ReadSerialLink(const Given& g, const char* linkOption, CtlOptions& o) {
  SerialLinkOptions& s = o.serial;
  s.port = g.Value(linkOption);
  // Anything that is not a COM name must be an absolute path; the device itself is not checked
  // here.
  if (!IsComName(s.port) && !s.port.starts_with('/'))
    throw CtlUsageError(std::string(linkOption) +
                        " wants COMn or an absolute device path such as /dev/ttyUSB0, not '" +
                        s.port + "'");
  if (g.Has("--baud")) {
    const std::string& text = g.Value("--baud");
    // Matches the decimal text of each rate from ts1200 to ts115200; without --baud, speedIndex
    // keeps its default.
    s.speedIndex = -1;
    for (int k = ts1200; k <= ts115200; ++k)
      if (text == std::to_string(SpeedBitsPerSecond(k))) s.speedIndex = k;
    if (s.speedIndex < 0) {
      std::string rates;
      // Builds the list for the message: a comma after each rate below ts57600, " or " after
      // ts57600 and nothing after the last rate.
      for (int k = ts1200; k <= ts115200; ++k) {
        rates += std::to_string(SpeedBitsPerSecond(k));
        if (k < ts57600) rates += ", ";
        else if (k == ts57600) rates += " or ";
      }
      throw CtlUsageError("--baud " + text + " is not a rate of the serial links; use " + rates);
    }
  }
  if (g.Has("--flow")) {
    // Relies on ReadLink having set o.link before this call.
    if (o.link == LinkKind::RS485)
      throw CtlUsageError("--flow does not go with --rs485: RS-485 links have no flow control");
    const std::string& f = g.Value("--flow");
    if (f == "none") s.flowControl = cfcNone;
    else if (f == "hardware") s.flowControl = cfcHardware;
    else throw CtlUsageError("--flow wants none or hardware, not '" + f + "'");
  }
  // The answer delay starts at 1 and the byte timeout at 0, so the byte timeout's default of -1
  // survives only when --byte-timeout is absent.
  s.answerDelayMs = Int(g, "--answer-delay", 1, kMaxDelayMs, s.answerDelayMs);
  s.byteTimeoutMs = Int(g, "--byte-timeout", 0, kMaxDelayMs, s.byteTimeoutMs);
  s.attempts = Int(g, "--link-attempts", 1, 100, s.attempts);
}

// Maps the one link option to a LinkKind, rejects settings that belong to other kinds of link,
// then lets the reader for that kind fill its block of CtlOptions.
void ReadLink(const Given& g, CtlOptions& o) {
  const char* link = g.FirstOf(Group::Link);
  if (!link) throw CtlUsageError(kNoLinkText);
  const std::string_view name = link;
  if (name == "--rs232") o.link = LinkKind::RS232;
  else if (name == "--rs485") o.link = LinkKind::RS485;
  else if (name == "--usb") o.link = LinkKind::USB;
  else if (name == "--modem") o.link = LinkKind::Modem;
  else if (name == "--tftp") o.link = LinkKind::TFTP;
  else if (name == "--tcp" || name == "--tcp-raw") o.link = LinkKind::TCP;
  // Gives the shared readers pointers into g's stored strings, which stay valid only while g
  // lives.
  const OptionValue value = [&](std::string_view n) { return g.Has(n) ? &g.Value(n) : nullptr; };
  // Every given option is checked, so one modem setting with any other link is enough to fail.
  for (const auto& [given, unused] : g.Items())
    if (IsModemOption(given) && o.link != LinkKind::Modem)
      throw CtlUsageError(given + " goes with --modem");
  if (o.link != LinkKind::TCP && g.Has("--connect-timeout"))
    throw CtlUsageError(std::string("--connect-timeout does not go with ") + link);
  // The modem link is a serial port as well, so it reads the serial settings before its own.
  switch (o.link) {
    case LinkKind::Modem:
      RejectSettings(link, kUsbSettings, std::size(kUsbSettings), value);
      RejectSettings(link, kProxySettings, std::size(kProxySettings), value);
      ReadSerialLink(g, link, o);
      ReadModemLink(value, o.modem);
      break;
    case LinkKind::RS232:
    case LinkKind::RS485:
      RejectSettings(link, kUsbSettings, std::size(kUsbSettings), value);
      RejectSettings(link, kProxySettings, std::size(kProxySettings), value);
      ReadSerialLink(g, link, o);
      break;
    case LinkKind::USB:
      RejectSettings(link, kSerialSettings, std::size(kSerialSettings), value);
      RejectSettings(link, kProxySettings, std::size(kProxySettings), value);
      // --usb was given, because it is the link option, so Value is safe here.
      o.usb = ReadUsbLink(g.Value("--usb"), value);
      break;
    case LinkKind::TFTP:
      RejectSettings(link, kSerialSettings, std::size(kSerialSettings), value);
      RejectSettings(link, kUsbOnlySettings, std::size(kUsbOnlySettings), value);
      o.tftp = ReadTftpLink(value);
      break;
    case LinkKind::TCP:
      RejectSettings(link, kNotTcpSettings, std::size(kNotTcpSettings), value);
      RejectSettings(link, kUsbSettings, std::size(kUsbSettings), value);
      RejectSettings(link, kProxySettings, std::size(kProxySettings), value);
      // --tcp and --tcp-raw share LinkKind::TCP; the link name passed on is what tells them apart.
      o.tcp = ReadTcpLink(link, value);
      break;
    // Not reached: each Link option in kOptions maps to one of the kinds above.
    case LinkKind::None:
      break;
  }
}

void ReadMaster(const Given& g, CtlOptions& o) {
  MasterOptions& m = o.master;
  if (g.Has("--addr")) {
    // Addresses range over 0..255. 0 alone is allowed, but not inside a list of two or more.
    o.addresses = ReadAddressList("--addr", g.Value("--addr"), 0, 255);
    if (o.addresses.size() > 1 &&
        std::find(o.addresses.begin(), o.addresses.end(), 0) != o.addresses.end())
      throw CtlUsageError("--addr: 0 is a broadcast, which no device answers; it does not go in "
                          "a list of devices");
  }
  // Without --addr, addresses keeps its default {1}, so addr is 1.
  m.addr = o.addresses.front();
  if (g.Has("--ascii")) m.mode = mmASCII;
  if (g.Has("--parity")) {
    const std::string& p = g.Value("--parity");
    if (p == "none") m.parity = mpNone;
    else if (p == "odd") m.parity = mpOdd;
    else if (p == "even") m.parity = mpEven;
    else throw CtlUsageError("--parity wants none, odd or even, not '" + p + "'");
  }
  m.retries = Int(g, "--retries", 1, 100, m.retries);
  // These two flags are always overwritten, so their defaults only matter when they are absent.
  m.adjustToWord = g.Has("--adjust-to-word");
  m.optimal = g.Has("--optimal");
}

[[noreturn]] void TooManyBytes(const std::string& what, int bytes) {
  throw CtlUsageError(what + " makes " + std::to_string(bytes) +
                      " bytes; a request carries at most " + std::to_string(kMaxRequestBytes));
}

// A single value is stored as it is; any other count is wrapped in a VT_VARIANT array.
Variant OneOrArray(std::vector<Variant> items) {
  if (items.size() == 1) return std::move(items.front());
  return Variant(SafeArray::Of(VT_VARIANT, std::move(items)));
}

// Only the options listed for def can reach this point. Sizes depend on master.adjustToWord, so
// ReadMaster must run first.
void ReadRequestFields(const Given& g, const RequestSpec& def, const MasterOptions& m,
                       RequestOptions& r) {
  const bool adjust = m.adjustToWord;
  r.count = Int(g, "--count", 1, 0xFFFF, r.count);
  if (g.Has("--type")) r.dataType = ReadDataTypes("--type", g.Value("--type"));
  const int itemSize = DataTypesSize(r.dataType, adjust);
  switch (def.call) {
    case mbReadHoldRegs:
    case mbReadInputRegs:
      // Checks count times the size of one item. With an item size of 4, --count 64 makes 256
      // bytes and fails, while 63 makes 252 and passes.
      if (itemSize * r.count > kMaxRequestBytes)
        TooManyBytes("--count " + std::to_string(r.count) + " of " + DataTypesText(r.dataType),
                     itemSize * r.count);
      break;
    case mbWriteHoldRegs: {
      std::vector<Variant> values;
      // --values is required for this call and was already checked, so Value is safe here.
      const std::vector<std::string> texts = SplitList("--values", g.Value("--values"));
      // Values fill whole records: with two type codes, five values fail (5 % 2 = 1) and four make
      // two records.
      if (texts.size() % r.dataType.size() != 0)
        throw CtlUsageError("--values: " + std::to_string(texts.size()) +
                            " values do not fill records of " + std::to_string(r.dataType.size()) +
                            " fields (" + DataTypesText(r.dataType) + ")");
      int bytes = 0;
      for (std::size_t k = 0; k < texts.size(); ++k) {
        // Type codes repeat in turn: value k uses code k mod n. The byte total adds the size of
        // each value's own code.
        const std::int32_t code = r.dataType[k % r.dataType.size()];
        values.push_back(ReadRegisterValue("--values", texts[k], code));
        bytes += DataTypesSize({code}, adjust);
      }
      if (bytes > kMaxRequestBytes) TooManyBytes("--values", bytes);
      r.value = OneOrArray(std::move(values));
      break;
    }
    case mbReadHoldCoils:
    case mbReadInputCoils:
      // --count was already limited to 0xFFFF by Int; coil reads are capped lower.
      if (r.count > kMaxReadCoils)
        throw CtlUsageError("--count " + std::to_string(r.count) + ": a request reads at most " +
                            std::to_string(kMaxReadCoils) + " coils");
      break;
    case mbWriteHoldCoils: {
      std::vector<Variant> values;
      // Each value is parsed before the count is checked, so a bad coil value is reported before
      // the limit.
      for (const std::string& t : SplitList("--values", g.Value("--values")))
        values.push_back(Variant(ReadCoilValue("--values", t)));
      if (values.size() > kMaxWriteCoils)
        throw CtlUsageError("--values: a request writes at most " + std::to_string(kMaxWriteCoils) +
                            " coils, not " + std::to_string(values.size()));
      r.value = OneOrArray(std::move(values));
      break;
    }
    case mbReadTimeArch:
    case mbReadTimeArch2:
    case mbReadIndexArch:
      // Checks the size of one record only; the record count is not multiplied in.
      if (itemSize > kMaxRequestBytes)
        TooManyBytes("--type: a record of " + std::to_string(r.dataType.size()) + " fields",
                     itemSize);
      if (g.Has("--time")) r.archTime = ReadTime("--time", g.Value("--time"));
      r.archIndex = Int(g, "--index", 0, 0xFFFF, r.archIndex);
      if (g.Has("--arch-type")) {
        static const char* const kTypes[] = {"hour", "day", "month", "second"};
        const std::string& t = g.Value("--arch-type");
        const auto* found = std::find(std::begin(kTypes), std::end(kTypes), t);
        if (found == std::end(kTypes))
          throw CtlUsageError("--arch-type wants hour, day, month or second, not '" + t + "'");
        // archType is the word's position in kTypes, 0 to 3, which matches the header's numbering
        // and its default of 3 (second).
        r.archType = static_cast<std::uint8_t>(found - std::begin(kTypes));
      }
      if (g.Has("--time-field")) {
        // Any field index of the record is allowed, or -1 to skip the check; with three type
        // codes, -1 to 2 is accepted.
        r.timeField = static_cast<std::int32_t>(
            ReadInt("--time-field", g.Value("--time-field"), -1,
                    static_cast<std::int64_t>(r.dataType.size()) - 1));
      }
      break;
    case mbDiagnostics:
      r.diagData = Int(g, "--data", 0, 0xFFFF, r.diagData);
      break;
    case mbExchange:
      // Without --bytes the list stays empty and the function code is sent with no data.
      if (g.Has("--bytes")) r.bytes = ReadHexBytes("--bytes", g.Value("--bytes"));
      if (r.bytes.size() > kMaxExchangeBytes)
        throw CtlUsageError("--bytes: " + std::to_string(r.bytes.size()) +
                            " bytes are more than a ModBus frame carries (" +
                            std::to_string(kMaxExchangeBytes) + ")");
      break;
    default:
      break;
  }
}

void ReadRequestOptions(const Given& g, CtlOptions& o) {
  const char* name = g.FirstOf(Group::Request);
  // The message lists every request name from Requests(), separated by commas.
  if (!name) {
    std::string all;
    for (const RequestSpec& s : Requests()) all += std::string(all.empty() ? "" : ", ") + s.name;
    throw CtlUsageError("no request: give one of " + all);
  }
  const RequestSpec& def =
      *std::find_if(Requests().begin(), Requests().end(),
                    [&](const RequestSpec& s) { return std::string_view(s.name) == name; });
  // A field option that does not belong to the chosen request is an error, not ignored.
  for (const auto& [option, value] : g.Items()) {
    if (FindOption(option)->group != Group::RequestField) continue;
    if (std::find(def.fields.begin(), def.fields.end(), option) == def.fields.end())
      throw CtlUsageError(option + " does not go with " + def.name);
  }
  for (std::string_view need : def.required)
    if (!g.Has(need)) throw CtlUsageError(std::string(def.name) + " needs " + std::string(need));

  RequestOptions& r = o.request;
  r.call = def.call;
  // Only calls whose argument is a register or coil address take --one-based.
  if (g.Has("--one-based")) {
    if (!CallHasRegisters(def.call))
      throw CtlUsageError(std::string("--one-based does not go with ") + def.name +
                          ": it counts register and coil numbers");
    o.oneBased = true;
  }
  if (def.argMax >= 0) {
    // One-based numbers name the same registers one higher: 1 is address 0.
    const std::int64_t shift = o.oneBased ? 1 : 0;
    // With --one-based, "--read-holding 1" is read in [1, 65536] and becomes address 0, and 0 is
    // rejected; without it, the range is [0, 65535]. For --raw the range is 0..255 and the value
    // is the function code.
    const auto arg =
        static_cast<std::uint16_t>(ReadInt(name, g.Value(name), shift, def.argMax + shift) - shift);
    switch (def.call) {
      case mbExchange: r.funNum = static_cast<std::uint8_t>(arg); break;
      case mbDiagnostics: r.diagSubFunc = arg; break;
      case mbReadTimeArch: case mbReadTimeArch2: case mbReadIndexArch: r.archNum = arg; break;
      default: r.regAddr = arg; break;
    }
  }
  // Runs after call and the shift are set, because field checks switch on def.call.
  ReadRequestFields(g, def, o.master, r);
}

// Needs request.call and request.timeField, so it must follow ReadRequestOptions.
void ReadLayout(const Given& g, CtlOptions& o) {
  if (!g.Has("--word-order")) return;
  const std::string& w = g.Value("--word-order");
  if (w == "big") o.wordOrder = WordOrder::Big;
  else if (w == "little") o.wordOrder = WordOrder::Little;
  else throw CtlUsageError("--word-order wants big or little, not '" + w + "'");
  const RequestOptions& r = o.request;
  // Only register and archive calls carry 32-bit values split over two registers.
  switch (r.call) {
    case mbReadHoldRegs: case mbReadInputRegs: case mbWriteHoldRegs:
    case mbReadTimeArch: case mbReadIndexArch: case mbReadTimeArch2:
      break;
    default:
      throw CtlUsageError("--word-order does not go with " +
                          std::string(g.FirstOf(Group::Request)) +
                          ": it orders the registers of 32-bit values");
  }
  // The server reads the record's time itself, high word first.
  if (o.wordOrder == WordOrder::Little && r.call == mbReadTimeArch2 && r.timeField >= 0)
    throw CtlUsageError("--word-order little does not go with --time-field: the server checks "
                        "the record's time with the high word first");
}

// The defaults here depend on periodMs, so --period is read first. When periodic, countReplies
// defaults to 0 (until interrupted); when one-shot, to 1.
void ReadRun(const Given& g, CtlOptions& o) {
  if (g.Has("--period")) {
    if (!CallAllowsPeriod(o.request.call))
      throw CtlUsageError("--period does not go with " +
                          std::string(g.FirstOf(Group::Request)) +
                          ": it is always a one-shot request");
    o.periodMs = Int<std::uint32_t>(g, "--period", 1, kMaxPeriodMs, 0);
  }
  o.countReplies = o.periodMs > 0 ? 0 : 1;
  if (g.Has("--count-replies")) {
    o.countReplies = Int(g, "--count-replies", 0, std::numeric_limits<std::int32_t>::max(), 0);
    // A one-shot request accepts --count-replies only with the value 1.
    if (o.periodMs == 0 && o.countReplies != 1)
      throw CtlUsageError("--count-replies needs --period: a one-shot request has one reply");
  }
  // The default grows with the period: --period 5000 gives 30000 + 5000 = 35000 ms.
  o.timeoutMs = Int(g, "--timeout", 1, kMaxTimeoutMs,
                    static_cast<std::int32_t>(kDefaultTimeoutMs + o.periodMs));
  o.qid = Int(g, "--qid", std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<std::int32_t>::max(), o.qid);
  if (g.Has("--json") && g.Has("--csv"))
    throw CtlUsageError("--json and --csv: one output format at a time");
  // With neither flag, the output is text; the json field below mirrors the choice.
  o.format = g.Has("--json") ? OutputFormat::Json
             : g.Has("--csv") ? OutputFormat::Csv
                              : OutputFormat::Text;
  o.json = o.format == OutputFormat::Json;
  o.hex = g.Has("--hex");
  if (o.hex && o.json)
    throw CtlUsageError(
        "--hex does not go with --json: JSON carries numbers; read them as they are");
}

}  // namespace

// Covers exactly the six register and coil calls; ReadRequestOptions uses it to allow --one-based.
bool CallHasRegisters(TModBusCallType call) {
  switch (call) {
    case mbReadHoldRegs: case mbReadInputRegs: case mbWriteHoldRegs:
    case mbReadHoldCoils: case mbReadInputCoils: case mbWriteHoldCoils:
      return true;
    default:
      return false;
  }
}

// Copies every setting and narrows both addr and addresses to the one device.
CtlOptions ForDevice(const CtlOptions& o, std::uint8_t addr) {
  CtlOptions one = o;
  one.master.addr = addr;
  one.addresses = {addr};
  return one;
}

// Excludes the device-name and archive reads, and any call type past kLastSupportedCallType.
bool CallAllowsPeriod(TModBusCallType call) {
  return call != mbGetDevName && call != mbReadTimeArch && call != mbReadIndexArch &&
         call != mbReadTimeArch2 && call <= kLastSupportedCallType;
}

CtlOptions ParseCtlOptions(const std::vector<std::string>& args) {
  CtlOptions o;
  // Scans the raw arguments, values included, so "--init --help" also shows help.
  auto given = [&](auto... names) {
    return std::find_if(args.begin(), args.end(), [&](const std::string& a) {
             return ((a == names) || ...);
           }) != args.end();
  };
  // Help and version win over anything else given, even over options that would fail to parse;
  // "-h" is recognised only here.
  if (given("--help", "-h")) {
    o.help = true;
    return o;
  }
  if (given("--version")) {
    o.version = true;
    return o;
  }
  // Order matters: later steps read fields set by earlier ones.
  const Given g = Collect(args);
  ReadLink(g, o);
  ReadMaster(g, o);
  ReadRequestOptions(g, o);
  ReadLayout(g, o);
  ReadRun(g, o);
  return o;
}

CtlOptions ParseCtlOptions(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Skips argv[0], the program name.
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  return ParseCtlOptions(args);
}

}  // namespace tarvo::ctl

/*
 * Builds BitBus request frames and decodes the payloads of instrument answers, all as pure byte
 * work. Each Form* encoder packs a parameter address (high byte the command code, low byte the
 * sub-index) into a body; Frame then puts the length byte L in front and a checksum at the end,
 * and throws BBRequestError past 255 bytes. RequestOnLine adds the per-link prefix. TBBAnswer485
 * and TBBAnswer232 collect answer bytes one at a time. Their payload goes to the matching Get*
 * decoder, which first checks for a refusal text and then parses the code page 866 text or bytes
 * by command code.
 */
#include "server/bitbus/BBExchange.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/variant/OleDate.h"
#include "server/bitbus/ConvertText.h"

namespace tarvo::bitbus {

namespace {

// Example: parAddr 0x4201 gives code 0x42 and sub 0x01.
std::uint8_t Code(std::int32_t parAddr) { return static_cast<std::uint8_t>((parAddr >> 8) & 0xFF); }
std::uint8_t Sub(std::int32_t parAddr) { return static_cast<std::uint8_t>(parAddr & 0xFF); }

// Completes a frame: the body after L, then L and the checksum put around it.
Bytes Frame(std::initializer_list<std::uint8_t> head, const Bytes& tail = {}) {
  // L counts itself, the body and the checksum. A two-byte head with no tail gives 4.
  const std::size_t length = 1 + head.size() + tail.size() + 1;
  if (length > static_cast<std::size_t>(kMaxFrame))
    throw BBRequestError("the request would be a frame of " + std::to_string(length) +
                         " bytes; a BitBus frame holds at most 255");
  Bytes f;
  f.reserve(length);
  f.push_back(static_cast<std::uint8_t>(length));
  f.insert(f.end(), head);
  f.insert(f.end(), tail.begin(), tail.end());
  // The checksum is taken over L and the body, so L must already be in f.
  f.push_back(TBBExchange::CheckSum(f));
  return f;
}

// Texts as the instrument sends them (code page 866), for comparing with answer bytes.
std::string Dos(std::string_view utf8) { return Utf8ToDos(utf8); }

// The text of a payload: bytes 0 to n-2, the last byte ends it. Empty payload: no text.
bool RawText(Payload p, std::string& raw) {
  if (p.empty()) return false;
  // Drops the final byte, the terminator. A payload of '4','2',0 gives "42".
  raw.assign(reinterpret_cast<const char*>(p.data()), p.size() - 1);
  return true;
}

bool IsRefusalRaw(const std::string& raw) {
  // Built once and kept in code page 866, so raw answer bytes are compared without conversion.
  static const std::array<std::string, 3> texts = {Dos("Не понимаю такое ..."),
                                                   Dos("Not implemented"), Dos("Недопустимо")};
  return std::find(texts.begin(), texts.end(), raw) != texts.end();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Trims spaces and tabs and allows one leading '+'. Trailing characters or an out-of-range value
// fail through from_chars.
bool ParseInt(std::string_view s, std::int32_t& v) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseReal(std::string_view s, double& v) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars for double accepts "inf" and "nan", so isfinite turns those away.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// Only leading spaces are skipped. At most 8 hex digits with no sign are allowed, so "FFFFFFFF"
// becomes -1 through the int32 cast.
bool ParseHex(std::string_view s, std::int32_t& v) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (s.empty() || s.size() > 8) return false;
  std::uint32_t u = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), u, 16);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  v = static_cast<std::int32_t>(u);
  return true;
}

// Two digits at 1-based character positions pos and pos+1.
bool TwoDigits(const std::string& raw, std::size_t pos, int& v) {
  // Needs characters pos and pos+1 (1-based), that is, indexes pos-1 and pos.
  if (raw.size() < pos + 1) return false;
  const char a = raw[pos - 1], b = raw[pos];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  v = (a - '0') * 10 + (b - '0');
  return true;
}

bool DateFromText(const std::string& raw, double& value) {
  int day = 0, month = 0, year = 0;
  // The digits sit at 1-based positions 1, 4 and 7 as dd?mm?yy. The separator characters are never
  // checked.
  if (!TwoDigits(raw, 1, day) || !TwoDigits(raw, 4, month) || !TwoDigits(raw, 7, year)) return false;
  // A day or month of 00 is taken as 1.
  if (day == 0) day = 1;
  if (month == 0) month = 1;
  year += 2000;
  if (month > 12) return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // kDays allows February 29 for every year, and the leap test then rejects it in non-leap years.
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  DateTimeParts d;
  d.year = year;
  d.month = month;
  d.day = day;
  value = EncodeOleDate(d);
  return true;
}

bool TimeFromText(const std::string& raw, double& value) {
  int h = 0, m = 0, s = 0;
  // Example: "12:30:00" gives 45000 / 86400 = 0.520833…, the fraction of a day.
  if (!TwoDigits(raw, 1, h) || !TwoDigits(raw, 4, m) || !TwoDigits(raw, 7, s)) return false;
  if (h > 23 || m > 59 || s > 59) return false;
  value = (h * 3600.0 + m * 60.0 + s) / 86400.0;
  return true;
}

TDecodeResult Table(const std::string& raw,
                    std::initializer_list<std::pair<std::initializer_list<const char*>, int>> rows,
                    std::int32_t& value) {
  // Each text is converted with Dos on every call. The first row whose text matches in full sets
  // value.
  for (const auto& [texts, v] : rows)
    for (const char* t : texts)
      if (raw == Dos(t)) {
        value = v;
        return drDecoded;
      }
  return drNotDecodable;
}

bool RoundToInt(double x, std::int32_t& v) {
  if (!std::isfinite(x)) return false;
  const double r = std::nearbyint(x);  // the default rounding: halves to even
  // Values outside the int32 range fail rather than wrap. For example, 2.5 rounds to 2 and 3.5
  // rounds to 4.
  if (r < -2147483648.0 || r > 2147483647.0) return false;
  v = static_cast<std::int32_t>(r);
  return true;
}

}  // namespace

// Same three texts as IsRefusalRaw, but compared as UTF-8.
bool IsRefusal(const std::string& utf8) {
  return utf8 == "Не понимаю такое ..." || utf8 == "Not implemented" || utf8 == "Недопустимо";
}

std::uint8_t TBBExchange::CheckSum(Payload bytes) {
  std::uint8_t x = 0;
  for (std::uint8_t b : bytes) x ^= b;
  // Example: {0x03, 0x20} XOR to 0x23, and the result is 0x100 - 0x23 = 0xDD.
  return static_cast<std::uint8_t>(-x);
}

// Requests.

Bytes TBBExchange::FormReadStrQuery(std::int32_t parAddr) {
  // Sub-index 0xFF means the command takes no sub byte. 0x45FF frames as {03, 45, cs} and 0x4501
  // as {04, 45, 01, cs}.
  if (Sub(parAddr) == 0xFF) return Frame({Code(parAddr)});
  return Frame({Code(parAddr), Sub(parAddr)});
}

Bytes TBBExchange::FormRunQuery(std::int32_t parAddr) { return FormReadStrQuery(parAddr); }

Bytes TBBExchange::FormReadIntQuery(std::int32_t parAddr) {
  // Code 0xA4 always sends sub 0x00, whatever sub was asked for.
  if (Code(parAddr) == 0xA4) return Frame({0xA4, 0x00});
  return FormReadStrQuery(parAddr);
}

Bytes TBBExchange::FormReadFloatQuery(std::int32_t parAddr) {
  if (Code(parAddr) == 0x42) {
    // Sub 1 and sub 2 are sent as two different codes, each with sub 0: 0x42 00 and 0x43 00.
    if (Sub(parAddr) == 1) return FormReadStrQuery(0x4200);
    if (Sub(parAddr) == 2) return FormReadStrQuery(0x4300);
    throw BBRequestError("a real read of code 0x42 takes sub-index 1 (date) or 2 (time)");
  }
  return FormReadStrQuery(parAddr);
}

Bytes TBBExchange::FormReadMemQuery(std::uint32_t memAddr, std::int32_t length) {
  // 249 is the most that fits: L, command, two address bytes, the data, the zero and the checksum
  // make length + 6 ≤ 255.
  if (length < 0 || length > kMaxFrame - 6)
    throw BBRequestError("a memory read of " + std::to_string(length) +
                         " bytes does not fit a frame (0 to 249 bytes)");
  // Only the command byte shows an address above 0xFFFF. Just the low 16 bits go into the frame.
  const std::uint8_t cmd = memAddr > 0xFFFF ? 0x18 : 0x08;
  // The data area is filled with spaces, 0x20, and ends in a zero.
  Bytes tail(static_cast<std::size_t>(length), 0x20);
  tail.push_back(0x00);
  return Frame({cmd, static_cast<std::uint8_t>(memAddr >> 8), static_cast<std::uint8_t>(memAddr)},
               tail);
}

Bytes TBBExchange::FormWriteStrQuery(std::int32_t parAddr, const std::string& utf8) {
  const std::string dos = Utf8ToDos(utf8);
  Bytes tail(dos.begin(), dos.end());
  tail.push_back(0x00);
  // The frame size grows with the text. A text too long for 255 bytes makes Frame throw.
  if (Sub(parAddr) == 0xFF) return Frame({Code(parAddr)}, tail);
  return Frame({Code(parAddr), Sub(parAddr)}, tail);
}

Bytes TBBExchange::FormWriteMemQuery(std::uint32_t memAddr, const Bytes& data) {
  // L counts the frame as every frame does: L, command, two address bytes, the data, the
  // closing zero and the checksum.
  const std::uint8_t cmd = memAddr > 0xFFFF ? 0x19 : 0x09;
  Bytes tail(data);
  tail.push_back(0x00);
  return Frame({cmd, static_cast<std::uint8_t>(memAddr >> 8), static_cast<std::uint8_t>(memAddr)},
               tail);
}

Bytes TBBExchange::FormExchange(const Bytes& data) { return Frame({}, data); }

Bytes TBBExchange::FormWriteIntQuery(std::int32_t parAddr, std::int32_t value) {
  // byte1 is used only by code 0x80. The other codes send just the low byte of value.
  const std::uint8_t code = Code(parAddr), sub = Sub(parAddr);
  const auto low = static_cast<std::uint8_t>(value & 0xFF);
  const auto byte1 = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  switch (code) {
    case 0x80:
      if (sub == 0xFF) return Frame({0x80, low, 0x00});
      // Example: 0x8005 with value 0x1234 gives {07, 80, 05, 12, 34, 00, cs}.
      return Frame({0x80, sub, byte1, low, 0x00});
    case 0x87: case 0x97: case 0xA0: case 0xA1: case 0xA3: case 0xAB: case 0xD4: case 0xD8:
      return Frame({code, low, sub, 0x00});
    case 0xAF:
      return Frame({0xAF, sub, low, 0x00});
    case 0x9F: case 0xA8:
      return Frame({code, sub, low, 0x00});
    case 0x89:
      // Sent as a read whose sub-index is the value's low byte. Value 3 gives the frame {04, 89,
      // 03, cs}.
      return FormReadIntQuery((0x89 << 8) | low);
    default:
      // Other codes write the decimal text of value.
      return FormWriteStrQuery(parAddr, std::to_string(value));
  }
}

Bytes TBBExchange::FormWriteFloatQuery(std::int32_t parAddr, double x) {
  if (!std::isfinite(x)) throw BBRequestError("the value to write is not a finite number");
  const std::uint8_t code = Code(parAddr), sub = Sub(parAddr);
  switch (code) {
    case 0x41: {
      if (x < kMinOleDate || x > kMaxOleDate)
        throw BBRequestError("the date to set is outside the years 100 to 9999");
      const DateTimeParts d = DecodeOleDate(x);
      auto digits = [](int v) {
        return std::pair<std::uint8_t, std::uint8_t>(static_cast<std::uint8_t>(v % 10),
                                                     static_cast<std::uint8_t>(v / 10 % 10));
      };
      // Each field goes out as its units digit then its tens digit. Minute 37 gives n0 = 7 and n1
      // = 3.
      const auto [s0, s1] = digits(d.second);
      const auto [n0, n1] = digits(d.minute);
      const auto [h0, h1] = digits(d.hour);
      const auto [d0, d1] = digits(d.day);
      const auto [m0, m1] = digits(d.month);
      const auto [y0, y1] = digits(d.year % 100);
      return Frame({0x41, s0, s1, n0, n1, h0, h1, d0, d1, m0, m1, y0, y1, 0x00, 0x00});
    }
    case 0x88: case 0x89: case 0x8A: case 0x90: case 0x92: case 0x98: case 0x9F: {
      // The rounded value wraps into 0..255 and becomes the sub-index of a read. -1 gives 255 and
      // 257.4 gives 1.
      const double r = std::fmod(std::nearbyint(x), 256.0);
      const int selection = static_cast<int>(r < 0 ? r + 256.0 : r);
      return FormReadFloatQuery((code << 8) | selection);
    }
    case 0x9D:
      // x is not used for 0x9D. The frame always carries 0xFF after the sub.
      return Frame({0x9D, sub, 0xFF, 0x00});
    case 0xD2:
      // Code 0xD2 sends ten times x as text.
      return FormWriteStrQuery(parAddr, NumberText(x * 10));
    default:
      return FormWriteStrQuery(parAddr, NumberText(x));
  }
}

// Answers.

TDecodeResult TBBExchange::GetReadStr(std::int32_t, Payload p, std::string& value) {
  std::string raw;
  if (!RawText(p, raw)) return drNotDecodable;
  if (IsRefusalRaw(raw)) return drRefused;
  value = DosToUtf8(raw);
  return drDecoded;
}

TDecodeResult TBBExchange::GetReadInt(std::int32_t parAddr, Payload p, std::int32_t& value) {
  const std::uint8_t code = Code(parAddr);
  // A two-byte payload for 0xA4 is taken as binary, with its first byte as the value. Any other
  // length is decoded as text and then rejected below.
  if (code == 0xA4 && p.size() == 2) {
    value = p[0];
    return drDecoded;
  }
  std::string raw;
  if (!RawText(p, raw)) return drNotDecodable;
  if (IsRefusalRaw(raw)) return drRefused;
  switch (code) {
    case 0xA4:
      return drNotDecodable;
    case 0x38: case 0x3B: {
      std::uint32_t bits = 0;
      // Character i sets bit i, so "101" gives 5. Any character other than '0' or '1' fails, and
      // characters past the 32nd are ignored.
      for (std::size_t i = 0; i < raw.size() && i < 32; ++i) {
        if (raw[i] == '1') bits |= 1u << i;
        else if (raw[i] != '0') return drNotDecodable;
      }
      value = static_cast<std::int32_t>(bits);
      return drDecoded;
    }
    case 0x40:
      return ParseHex(raw, value) ? drDecoded : drNotDecodable;
    case 0x87: case 0x97: {
      double x = 0;
      // Parsed as a real and rounded to even, so "12.5" gives 12.
      return ParseReal(raw, x) && RoundToInt(x, value) ? drDecoded : drNotDecodable;
    }
    case 0xA2:
      return Table(raw, {{{"  600 бод", "  600 Bd"}, 0}, {{" 1200 бод", " 1200 Bd"}, 1},
                         {{" 2400 бод", " 2400 Bd"}, 2}, {{" 4800 бод", " 4800 Bd"}, 3},
                         {{" 9600 бод", " 9600 Bd"}, 4}, {{"19200 бод", "19200 Bd"}, 5},
                         {{"62500 бод", "62500 Bd"}, 6}},
                   value);
    case 0xAA:
      return Table(raw, {{{"ПР на выходе", "Output sensor"}, 0}, {{"ПР на входе", "Input sensor"}, 1},
                         {{"Оба ПР", "Both sensors"}, 2}},
                   value);
    case 0xD5: {
      // Code page 866 has one byte per character, so the first 6 bytes are the 6-character mode
      // prefix.
      if (raw.size() < 6) return drNotDecodable;
      std::int32_t mode = 0;
      if (Table(raw.substr(0, 6), {{{"Реж.А-", "Closed"}, 3}, {{"Реж.Б-", "Winter"}, 1},
                                   {{"Реж.В-", "Summer"}, 2}, {{"Расх.1", " Flow1"}, 4},
                                   {{"Расх.2", " Flow2"}, 5}, {{"Расход", " Flow "}, 6}},
                mode) != drDecoded)
        return drNotDecodable;
      const char last = raw.back();
      if (last < '0' || last > '9') return drNotDecodable;
      // The mode fills bits 0–3 and the last digit fills bits 4–7. "Реж.Б-…3" gives 1 | 0x30 = 49.
      value = mode | (((last - '0') % 16) << 4);
      return drDecoded;
    }
    default:
      return ParseInt(raw, value) ? drDecoded : drNotDecodable;
  }
}

TDecodeResult TBBExchange::GetReadFloat(std::int32_t parAddr, Payload p, double& value) {
  std::string raw;
  if (!RawText(p, raw)) return drNotDecodable;
  if (IsRefusalRaw(raw)) return drRefused;
  if (Code(parAddr) == 0x42) {
    if (Sub(parAddr) == 1) return DateFromText(raw, value) ? drDecoded : drNotDecodable;
    if (Sub(parAddr) == 2) return TimeFromText(raw, value) ? drDecoded : drNotDecodable;
    return drNotDecodable;
  }
  return ParseReal(raw, value) ? drDecoded : drNotDecodable;
}

TDecodeResult TBBExchange::GetReadMem(std::uint32_t memAddr, Payload p, Bytes& value) {
  std::string raw;
  // Refusal is checked first, and only on a non-empty payload.
  if (RawText(p, raw) && IsRefusalRaw(raw)) return drRefused;
  if (p.size() < 3) return drNotDecodable;
  // The answer must echo the low 16 address bits, high byte first.
  if (p[0] != static_cast<std::uint8_t>(memAddr >> 8) || p[1] != static_cast<std::uint8_t>(memAddr))
    return drNotDecodable;
  // The data is what lies between the echoed address and the final byte.
  value.assign(p.begin() + 2, p.end() - 1);
  return drDecoded;
}

TDecodeResult TBBExchange::GetWriteInt(std::int32_t parAddr, Payload p, std::int32_t& value) {
  const std::uint8_t code = Code(parAddr);
  switch (code) {
    case 0x87: case 0x97: case 0xA0: case 0xA1: case 0xA3: case 0xAB: case 0xD4: case 0xD8:
      if (p.empty()) return drNotDecodable;
      // These codes answer with the written byte itself, in binary.
      value = p[0];
      return drDecoded;
    case 0xAF:
      // Code 0xAF echoes the sub-index and then the value byte.
      if (p.size() < 2 || p[0] != Sub(parAddr)) return drNotDecodable;
      value = p[1];
      return drDecoded;
    default: {
      std::string raw;
      if (!RawText(p, raw)) return drNotDecodable;
      if (IsRefusalRaw(raw)) return drRefused;
      return ParseInt(raw, value) ? drDecoded : drNotDecodable;
    }
  }
}

TDecodeResult TBBExchange::GetWriteFloat(std::int32_t parAddr, Payload p, double& value) {
  std::string raw;
  if (!RawText(p, raw)) return drNotDecodable;
  if (IsRefusalRaw(raw)) return drRefused;
  if (Code(parAddr) == 0x41) {
    // DateFromText reads characters up to index 7, so fewer than 8 cannot decode.
    if (raw.size() < 8) return drNotDecodable;
    return DateFromText(raw, value) ? drDecoded : drNotDecodable;
  }
  return ParseReal(raw, value) ? drDecoded : drNotDecodable;
}

TDecodeResult TBBExchange::GetRun(std::int32_t parAddr, Payload p) {
  std::string raw;
  if (!RawText(p, raw)) return drNotDecodable;
  if (IsRefusalRaw(raw)) return drRefused;
  auto either = [&raw](const char* a, const char* b) {
    return raw == Dos(a) || raw == Dos(b) ? drDecoded : drNotDecodable;
  };
  switch (Code(parAddr)) {
    case 0x00:
      return either("Сброс Watch Dog", "Reset Watch Dog");
    case 0x45: case 0x54:
      if (Sub(parAddr) == 0) return either("Инициализация...", "Initializing...");
      if (Sub(parAddr) == 1) return either("Инициализация закончена", "Initialization finished");
      // Sub-indexes other than 0 and 1, and codes without a case below, succeed on any text that
      // is not a refusal.
      return drDecoded;
    case 0xC5: case 0xC6:
      return either("Калибровка канала 1...", "Калибровка канала 1...");
    default:
      return drDecoded;
  }
}

TDecodeResult TBBExchange::GetExchange(std::uint8_t firstBody, Payload p, Bytes& value) {
  std::string raw;
  // Unlike the other decoders, a refusal here reports drNotDecodable, not drRefused.
  if (RawText(p, raw) && IsRefusalRaw(raw)) return drNotDecodable;
  if (firstBody == 0x08 || firstBody == 0x18) {
    if (p.size() < 2) return drNotDecodable;
    value.clear();
    // A two-byte payload, the address echo only, gives empty data. A longer one drops the echo and
    // the final byte and appends a zero.
    if (p.size() >= 3) {
      value.assign(p.begin() + 2, p.end() - 1);
      value.push_back(0x00);
    }
    return drDecoded;
  }
  value.assign(p.begin(), p.end());
  return drDecoded;
}

// Framing.

Bytes RequestOnLine(BBLinkType link, std::uint8_t address, const Bytes& frame) {
  Bytes line;
  line.reserve(frame.size() + 2);
  // Every link type other than RS-232, RS-422 included, is prefixed with the address byte.
  if (link == bbcRS232) line.insert(line.end(), {0x00, 0x00});
  else line.push_back(address);
  line.insert(line.end(), frame.begin(), frame.end());
  return line;
}

TBBAnswer485::State TBBAnswer485::Feed(std::uint8_t b) {
  // Done and Failed are final. Later bytes change nothing.
  if (state_ != WantMore) return state_;
  if (!seenAddress_) {
    // The address byte itself is not stored, so frame_ starts at L.
    seenAddress_ = b == address_;  // anything before the address is another's
    return state_;
  }
  frame_.push_back(b);
  // L below 3 cannot hold L, the marker and the checksum.
  if (frame_.size() == 1 && b < 3) {
    why_ = "length byte " + std::to_string(b) + " below 3";
    return state_ = Failed;
  }
  if (frame_.size() == 2 && b != 0x00) {
    why_ = "marker byte " + std::to_string(b) + " instead of 0";
    return state_ = Failed;
  }
  // The frame is complete when it holds L bytes, counting L itself.
  if (frame_.size() == frame_[0]) {
    const Payload body(frame_.data(), frame_.size() - 1);
    // The checksum is taken over L, the marker and the payload, which is every byte except the
    // last.
    if (TBBExchange::CheckSum(body) != frame_.back()) {
      why_ = "checksum mismatch";
      return state_ = Failed;
    }
    return state_ = Done;
  }
  return state_;
}

Payload TBBAnswer485::PayloadBytes() const {
  if (state_ != Done) return {};
  // Skips L and the marker and leaves out the checksum. L = 5 as {05, 00, p0, p1, cs} gives p0,
  // p1.
  return Payload(frame_.data() + 2, frame_.size() - 3);
}

TBBAnswer232::State TBBAnswer232::Feed(std::uint8_t b) {
  // There is no Done state here. The caller decides when the answer has ended.
  if (state_ != WantMore) return state_;
  if (!seenMarker_) {
    if (b != 0x00) {
      why_ = "first byte " + std::to_string(b) + " instead of 0";
      return state_ = Failed;
    }
    seenMarker_ = true;
    return state_;
  }
  // The 1025th payload byte fails the answer, so at most kMaxAnswer232 bytes are kept.
  if (payload_.size() >= static_cast<std::size_t>(kMaxAnswer232)) {
    why_ = "answer longer than 1024 bytes";
    return state_ = Failed;
  }
  payload_.push_back(b);
  return state_;
}

int CharTimeMs(std::int32_t bitsPerSecond) {
  if (bitsPerSecond < 10) return 0;
  // Example: 9600 bit/s gives 1000 / 960 = 1, plus 1, so 2 ms.
  return 1000 / (bitsPerSecond / 10) + 1;
}

}  // namespace tarvo::bitbus

/*
 * Renders Variants as text for the JSON, text-line and CSV outputs. AppendValue is the entry
 * point: scalars go to AppendScalar, and arrays go to AppendDims, which recurses one dimension at
 * a time over the row-major flat storage. AppendScalar branches on the variant type: reals go
 * through AppendReal, integers print as decimal or through AppendHex, and strings and dates go
 * through AppendString for JSON and text or are written bare for CSV. AppendEscaped keeps every
 * output valid UTF-8 and keeps text and CSV on one line. CsvField does the CSV quoting separately,
 * at the level of a whole field.
 */
#include "tools/tarvoctl/CtlValueText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/variant/OleDate.h"

namespace tarvo::ctl {

namespace {

template <typename F>
void AppendReal(std::string& out, F v, ValueStyle style) {
  if (!std::isfinite(v)) {
    // JSON has no literal for NaN or infinity, so null stands in.
    if (style == ValueStyle::Json) out += "null";
    else out += std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf";
    return;
  }
  char buf[64];
  // Shortest text that reads back to the same value of its own width.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Hexadecimal digits of an integer type: two per byte.
int HexDigits(VarType vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 2;
    case VT_I2: case VT_UI2: return 4;
    case VT_I8: case VT_UI8: return 16;
    // Every other type, including VT_I4, VT_UI4, VT_INT, VT_UINT and VT_ERROR, gets 8 digits.
    default: return 8;
  }
}

void AppendHex(std::string& out, const Variant& v) {
  const int digits = HexDigits(v.vt());
  std::uint64_t bits = v.RawUInt();
  // For example, -1 as VT_I2 has all bits set and is masked to 0xFFFF. Width 16 is not masked,
  // because shifting by 64 would be undefined.
  if (digits < 16) bits &= (std::uint64_t{1} << (digits * 4)) - 1;  // two's complement in width
  char buf[24];
  // The * takes the width from digits, so zeros pad to the type's width in upper-case hex.
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(bits));
  out += buf;
}

// Dimension dim of a row-major array from flat index first: nested brackets per dimension.
void AppendDims(std::string& out, const SafeArray& a, int dim, std::size_t first, ValueStyle style,
                bool hex) {
  // The stride is the product of the later dimensions' counts: in a 2×3 array, dimension 0 has
  // stride 3, so row 1 starts at flat index 3.
  std::size_t stride = 1;
  for (int d = dim + 1; d < a.Dims(); ++d) stride *= a.Count(d);
  out += '[';
  for (std::uint32_t k = 0; k < a.Count(dim); ++k) {
    if (k) out += ',';
    const std::size_t at = first + k * stride;
    // Inner dimensions recurse; only the last dimension prints elements.
    if (dim + 1 < a.Dims()) AppendDims(out, a, dim + 1, at, style, hex);
    else AppendValue(out, a.Flat(at), style, hex);
  }
  out += ']';
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s, ValueStyle style) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t k = 0; k < n;) {
    const unsigned char c = b[k];
    // Text and CSV copy ASCII as is, except control characters, which become spaces so a value
    // never breaks its line.
    if (c < 0x80 && style != ValueStyle::Json) {
      out += c < 0x20 ? ' ' : static_cast<char>(c);
      ++k;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++k;
      continue;
    }
    // A well-formed UTF-8 sequence is copied; any other byte becomes U+FFFD, so the line is
    // always valid UTF-8 whatever a device sent.
    std::size_t len = 0;
    // lo and hi bound the second byte for each lead byte, which refuses overlong forms, surrogates
    // and code points above U+10FFFF. Lead bytes C0, C1 and F5..FF leave len at 0 and are
    // replaced.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // A sequence cut off by the end of the string also fails.
    bool ok = len > 0 && k + len <= n;
    for (std::size_t j = 1; ok && j < len; ++j) {
      const unsigned char t = b[k + j];
      ok = j == 1 ? t >= lo && t <= hi : t >= 0x80 && t <= 0xBF;
    }
    if (ok) {
      out.append(s.substr(k, len));
      k += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only the bad byte is skipped, so the next one is checked afresh: E2 41 gives U+FFFD, then
      // "A".
      ++k;
    }
  }
}

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  AppendEscaped(out, s, ValueStyle::Json);
  out += '"';
}

void AppendScalar(std::string& out, const Variant& v, ValueStyle style, bool hex) {
  const bool csv = style == ValueStyle::Csv;
  switch (v.vt()) {
    // Empty is blank in CSV, null in JSON and "empty" in text.
    case VT_EMPTY: out += csv ? "" : style == ValueStyle::Json ? "null" : "empty"; return;
    case VT_NULL: out += csv ? "" : "null"; return;
    case VT_BOOL: out += v.RawInt() ? "true" : "false"; return;
    case VT_R4: AppendReal(out, static_cast<float>(v.RawReal()), style); return;
    case VT_R8: AppendReal(out, v.RawReal(), style); return;
    // Currency is held scaled by 10000, so 12345 prints as 1.2345.
    case VT_CY: AppendReal(out, static_cast<double>(v.RawInt()) / 10000.0, style); return;
    case VT_UI8:
      if (hex) AppendHex(out, v);
      else out += std::to_string(v.RawUInt());
      return;
    case VT_BSTR:
      // CSV strings are not quoted here; CsvField quotes the finished field.
      if (csv) AppendEscaped(out, v.RawString(), style);
      else AppendString(out, v.RawString());
      return;
    case VT_DATE: {
      const double d = v.RawReal();
      // A date that is not finite or is out of range prints as null in JSON and text and as blank
      // in CSV, rather than being decoded.
      if (!std::isfinite(d) || d < kMinOleDate || d > kMaxOleDate) {
        out += csv ? "" : "null";
        return;
      }
      const DateTimeParts p = DecodeOleDate(d);
      char buf[48];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                    p.hour, p.minute, p.second);
      if (csv) out += buf;
      else AppendString(out, buf);
      return;
    }
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8:
    case VT_INT: case VT_UINT: case VT_ERROR:
      if (hex) AppendHex(out, v);
      else out += std::to_string(v.RawInt());
      return;
    default:
      out += csv ? "" : "null";
  }
}

void AppendValue(std::string& out, const Variant& v, ValueStyle style, bool hex) {
  if (!v.IsArray()) return AppendScalar(out, v, style, hex);
  const SafeArray& a = v.Array();
  // Any array with no elements prints as "[]", whatever its dimensions.
  if (a.Size() == 0) {
    out += "[]";
    return;
  }
  AppendDims(out, a, 0, 0, style, hex);
}

std::string CsvField(std::string_view text) {
  // Text with no comma, quote or line break is returned as is; otherwise a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

}  // namespace tarvo::ctl

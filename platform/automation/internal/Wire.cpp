/*
 * Carries a Variant as the D-Bus type "v" and reads one back. On the write side, WireSignature and
 * Untagged decide whether a value travels in D-Bus' own form or as a tagged "(sv)" struct, and
 * WriteValue recurses through arrays of Variants. On the read side, a Reader is built for each
 * top-level read and dispatches on the signature it meets. Its item counter is shared across the
 * whole value, and a depth argument is passed down through arrays, so every nested value counts
 * toward kMaxWireItems and kMaxWireDepth. Every failure on the read path surfaces as WireError.
 */
#include "platform/automation/internal/Wire.h"

#include <sdbus-c++/Types.h>

#include <cstring>

namespace tarvo::automation {

namespace {

// D-Bus type of a scalar that travels untagged, or 0.
char PlainCode(VarType vt) {
  // Must stay the inverse of Reader::VtOfPlain, so a value read back gets the VarType it was
  // written with.
  switch (vt) {
    case VT_UI1: return 'y';
    case VT_BOOL: return 'b';
    case VT_I2: return 'n';
    case VT_UI2: return 'q';
    case VT_I4: return 'i';
    case VT_UI4: return 'u';
    case VT_I8: return 'x';
    case VT_UI8: return 't';
    case VT_R8: return 'd';
    case VT_BSTR: return 's';
    default: return 0;
  }
}

// strchr also matches the string's terminating NUL, so without the c != 0 test IsPlainSig('\0')
// would be true.
bool IsPlainSig(char c) { return std::strchr("ybnqiuxtds", c) != nullptr && c != 0; }

// Rejects NUL, truncated sequences, overlong encodings, surrogates and code points above 0x10FFFF,
// so every string it accepts is one D-Bus accepts as "s".
bool ValidUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c == 0) return false;  // D-Bus strings cannot hold NUL
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. A stray continuation byte or an 11111xxx byte gives 0 and is rejected.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // For example, "\xC0\x80" decodes to 0 with length 2, which is an overlong encoding, and
    // "\xED\xA0\x80" decodes to 0xD800, a surrogate. Both are refused.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// A Variant that travels untagged: a plain scalar (strings only when D-Bus can carry them) or a
// one-dimensional array from 0 of Variants or of one plain type.
bool Untagged(const Variant& v) {
  if (!v.IsArray()) {
    // A string that fails the check is not lost: it travels tagged "BSTR" as raw bytes.
    if (v.vt() == VT_BSTR) return ValidUtf8(v.RawString());
    return PlainCode(v.vt()) != 0;
  }
  const SafeArray& a = v.Array();
  // Multi-dimensional arrays, and arrays whose lower bound is not 0, need the ARRAY tag to keep
  // their bounds.
  if (a.Dims() != 1 || a.Lower() != 0) return false;
  // Each element of a Variant array gets its own "v", so an element can be tagged on its own while
  // the array stays untagged.
  if (a.ElemVt() == VT_VARIANT) return true;
  if (PlainCode(a.ElemVt()) == 0) return false;
  // A single string that is not valid UTF-8 sends the whole string array tagged.
  if (a.ElemVt() == VT_BSTR)
    for (const Variant& s : a.Items())
      if (!ValidUtf8(s.RawString())) return false;
  return true;
}

// Reader::Tagged must recognise exactly these strings. A nullptr result makes WriteTagged throw
// before anything is written for the value.
const char* TagOf(VarType vt) {
  switch (vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I1: return "I1";
    case VT_R4: return "R4";
    case VT_DATE: return "DATE";
    case VT_CY: return "CY";
    case VT_ERROR: return "ERROR";
    case VT_INT: return "INT";
    case VT_UINT: return "UINT";
    case VT_BSTR: return "BSTR";  // a string that is not valid UTF-8: its bytes
    default: return nullptr;
  }
}

// Precondition: v.vt() has a PlainCode. Each cast narrows to the width of that code. VT_UI8 uses
// RawUInt so values above the int64 range survive.
void WritePlain(sdbus::Message& msg, const Variant& v) {
  switch (v.vt()) {
    case VT_UI1: msg << static_cast<std::uint8_t>(v.RawInt()); break;
    case VT_BOOL: msg << (v.RawInt() != 0); break;
    case VT_I2: msg << static_cast<std::int16_t>(v.RawInt()); break;
    case VT_UI2: msg << static_cast<std::uint16_t>(v.RawInt()); break;
    case VT_I4: msg << static_cast<std::int32_t>(v.RawInt()); break;
    case VT_UI4: msg << static_cast<std::uint32_t>(v.RawInt()); break;
    case VT_I8: msg << static_cast<std::int64_t>(v.RawInt()); break;
    case VT_UI8: msg << static_cast<std::uint64_t>(v.RawUInt()); break;
    case VT_R8: msg << v.RawReal(); break;
    case VT_BSTR: msg << v.RawString(); break;
    default: throw WireError("not a plain value: " + v.Describe());
  }
}

void WriteValue(sdbus::Message& msg, const Variant& v);

// Writes the layout Reader::Tagged reads: a tag string, then a "v" payload. For an array, the
// payload holds the element VarType as a uint16, one (lower, count) pair per dimension, then every
// element in flat order, each in its own "v".
void WriteTagged(sdbus::Message& msg, const Variant& v) {
  msg.openStruct("sv");
  if (v.IsArray()) {
    const SafeArray& a = v.Array();
    msg << std::string("ARRAY");
    msg.openVariant("(qa(ii)av)");
    msg.openStruct("qa(ii)av");
    msg << static_cast<std::uint16_t>(a.ElemVt());
    msg.openContainer("(ii)");
    for (const ArrayBound& b : a.Bounds()) {
      msg.openStruct("ii");
      msg << b.lower << static_cast<std::int32_t>(b.count);
      msg.closeStruct();
    }
    msg.closeContainer();
    msg.openContainer("v");
    for (const Variant& item : a.Items()) WriteValue(msg, item);
    msg.closeContainer();
    msg.closeStruct();
    msg.closeVariant();
  } else {
    const char* tag = TagOf(v.vt());
    if (!tag) throw WireError("no wire form for " + v.Describe());
    msg << std::string(tag);
    switch (v.vt()) {
      case VT_EMPTY:
      // A D-Bus variant cannot be empty, so EMPTY and NULL carry a placeholder byte that the
      // reader ignores.
      case VT_NULL: msg.openVariant("y"); msg << std::uint8_t{0}; break;
      // D-Bus has no signed byte, so I1 is widened to int16 and narrowed back by ChangeType when
      // read.
      case VT_I1: msg.openVariant("n"); msg << static_cast<std::int16_t>(v.RawInt()); break;
      case VT_R4:
      case VT_DATE: msg.openVariant("d"); msg << v.RawReal(); break;
      case VT_CY: msg.openVariant("x"); msg << static_cast<std::int64_t>(v.RawInt()); break;
      case VT_ERROR:
      case VT_INT: msg.openVariant("i"); msg << static_cast<std::int32_t>(v.RawInt()); break;
      case VT_UINT: msg.openVariant("u"); msg << static_cast<std::uint32_t>(v.RawInt()); break;
      case VT_BSTR: {
        msg.openVariant("ay");
        const std::string& s = v.RawString();
        msg.openContainer("y");
        // Byte by byte, so embedded NULs and invalid sequences reach the reader unchanged.
        for (char c : s) msg << static_cast<std::uint8_t>(c);
        msg.closeContainer();
        break;
      }
      default: break;
    }
    msg.closeVariant();
  }
  msg.closeStruct();
}

// Writes the value itself, wrapped in its "v".
void WriteValue(sdbus::Message& msg, const Variant& v) {
  // For an untagged array the signature is "a" plus the element code, so substr(1) is the element
  // signature. For example, a zero-based VT_I4 array gives "ai" and a container of "i".
  const std::string sig = WireSignature(v);
  msg.openVariant(sig);
  if (!Untagged(v)) {
    WriteTagged(msg, v);
  } else if (!v.IsArray()) {
    WritePlain(msg, v);
  } else {
    const SafeArray& a = v.Array();
    msg.openContainer(sig.substr(1));
    for (const Variant& item : a.Items()) {
      if (a.ElemVt() == VT_VARIANT) WriteValue(msg, item);
      else WritePlain(msg, item);
    }
    msg.closeContainer();
  }
  msg.closeVariant();
}

// The message is read in place and items runs across every nested value of one read, so a deep or
// wide value hits kMaxWireItems as a whole rather than per array.
struct Reader {
  sdbus::Message& msg;
  std::size_t items = 0;

  void Count(std::size_t n = 1) {
    items += n;
    if (items > kMaxWireItems) throw WireError("too many values in one message");
  }

  template <class T>
  T Basic() {
    T x{};
    msg >> x;
    // A failed extraction leaves the message in a false state; this turns that state into
    // WireError.
    if (!msg) throw WireError("truncated value");
    return x;
  }

  Variant Plain(char c) {
    switch (c) {
      case 'y': return Variant(Basic<std::uint8_t>());
      case 'b': return Variant(Basic<bool>());
      case 'n': return Variant(Basic<std::int16_t>());
      case 'q': return Variant(Basic<std::uint16_t>());
      case 'i': return Variant(Basic<std::int32_t>());
      case 'u': return Variant(Basic<std::uint32_t>());
      case 'x': return Variant(Basic<std::int64_t>());
      case 't': return Variant(Basic<std::uint64_t>());
      case 'd': return Variant(Basic<double>());
      case 's': return Variant(Basic<std::string>());
      default: throw WireError(std::string("D-Bus type '") + c + "' is not part of the Variant profile");
    }
  }

  static VarType VtOfPlain(char c) {
    switch (c) {
      case 'y': return VT_UI1;
      case 'b': return VT_BOOL;
      case 'n': return VT_I2;
      case 'q': return VT_UI2;
      case 'i': return VT_I4;
      case 'u': return VT_UI4;
      case 'x': return VT_I8;
      case 't': return VT_UI8;
      case 'd': return VT_R8;
      // Only 's' reaches the default, because callers pass characters that IsPlainSig accepted.
      default: return VT_BSTR;
    }
  }

  // True when another element follows inside the current container.
  bool More() {
    std::string type, contents;
    msg.peekType(type, contents);
    // peekType gives an empty type at the end of the current container.
    return !type.empty() && type[0] != '\0';
  }

  // Reads the inner signature of the next variant without entering it, which enterVariant needs.
  std::string PeekContents() {
    std::string type, contents;
    msg.peekType(type, contents);
    if (type.empty() || type[0] != 'v') throw WireError("a Variant was expected");
    return contents;
  }

  // depth counts arrays inside arrays, the nesting of the Variant itself, so that a value
  // reads the same however it was wrapped; D-Bus bounds its own containers.
  Variant InVariant(int depth) {
    if (depth > kMaxWireDepth) throw WireError("Variant nested too deeply");
    const std::string inner = PeekContents();
    if (!msg.enterVariant(inner)) throw WireError("truncated Variant");
    Variant v = Value(inner, depth);
    msg.exitVariant();
    return v;
  }

  Variant Value(const std::string& sig, int depth) {
    if (depth > kMaxWireDepth) throw WireError("Variant nested too deeply");
    // Variants and containers count too. For example, a "v" holding an "i" counts 2.
    Count();
    if (sig.size() == 1 && IsPlainSig(sig[0])) return Plain(sig[0]);
    if (sig == "v") return InVariant(depth);
    if (sig == "(sv)") return Tagged(depth);
    if (sig.size() >= 2 && sig[0] == 'a') {
      const std::string elem = sig.substr(1);
      const bool plain = elem.size() == 1 && IsPlainSig(elem[0]);
      // Elements may be plain, "v", "(sv)" or another array. Any other element type is refused
      // before the container is entered.
      if (!plain && elem != "v" && elem != "(sv)" && elem[0] != 'a')
        throw WireError("D-Bus type '" + sig + "' is not part of the Variant profile");
      if (!msg.enterContainer(elem)) throw WireError("truncated array");
      std::vector<Variant> items;
      while (More()) items.push_back(plain ? (Count(), Plain(elem[0])) : Value(elem, depth + 1));
      msg.exitContainer();
      // Any non-plain element type yields a VT_VARIANT array. For example, "aai" reads as an array
      // of Variants, each holding an int array.
      const VarType vt = plain ? VtOfPlain(elem[0]) : VT_VARIANT;
      try {
        // Errors from SafeArray become WireError, so callers of the read path catch one type.
        return Variant(SafeArray::Of(vt, std::move(items)));
      } catch (const VariantError& e) {
        throw WireError(std::string("array refused: ") + e.what());
      }
    }
    throw WireError("D-Bus type '" + sig + "' is not part of the Variant profile");
  }

  Variant Convert(const Variant& payload, VarType vt, const std::string& tag) {
    try {
      return payload.ChangeType(vt);
    } catch (const VariantError& e) {
      throw WireError("tag " + tag + ": " + e.what());
    }
  }

  // Reads the layout WriteTagged writes. The tag string alone decides how the payload is
  // interpreted, and an unknown tag throws.
  Variant Tagged(int depth) {
    if (!msg.enterStruct("sv")) throw WireError("truncated tagged value");
    const std::string tag = Basic<std::string>();
    Variant v;
    if (tag == "ARRAY") {
      // The payload signature must match exactly before any of it is entered.
      if (PeekContents() != "(qa(ii)av)") throw WireError("tag ARRAY needs a (qa(ii)av) payload");
      msg.enterVariant("(qa(ii)av)");
      msg.enterStruct("qa(ii)av");
      const VarType elemVt = Basic<std::uint16_t>();
      if (elemVt != VT_VARIANT && !IsValidScalarVarType(elemVt))
        throw WireError("tag ARRAY: bad element type " + std::to_string(elemVt));
      std::vector<ArrayBound> bounds;
      msg.enterContainer("(ii)");
      while (More()) {
        // At most 8 dimensions are accepted.
        if (bounds.size() >= 8) throw WireError("tag ARRAY: too many dimensions");
        msg.enterStruct("ii");
        const std::int32_t lower = Basic<std::int32_t>();
        const std::int32_t count = Basic<std::int32_t>();
        msg.exitStruct();
        // Negative counts are refused before the cast to unsigned.
        if (count < 0) throw WireError("tag ARRAY: negative count");
        bounds.push_back({lower, static_cast<std::uint32_t>(count)});
      }
      msg.exitContainer();
      if (bounds.empty()) throw WireError("tag ARRAY: no dimensions");
      std::uint64_t total = 1;
      for (const ArrayBound& b : bounds) {
        // Checking after each multiplication keeps total small enough that the next product of a
        // count below 2^31 cannot overflow. For example, counts 2 and 4 give total 8, and a count
        // of 0 expects no elements.
        total *= b.count;
        if (total > kMaxWireItems) throw WireError("tag ARRAY: too many elements");
      }
      std::vector<Variant> items;
      msg.enterContainer("v");
      while (More()) {
        // Checked per element, so an oversized payload stops before more than total items are
        // held.
        if (items.size() >= total) throw WireError("tag ARRAY: more elements than its bounds");
        items.push_back(InVariant(depth + 1));
      }
      msg.exitContainer();
      msg.exitStruct();
      msg.exitVariant();
      if (items.size() != total) throw WireError("tag ARRAY: fewer elements than its bounds");
      try {
        SafeArray a(elemVt, std::move(bounds));
        for (std::size_t k = 0; k < items.size(); ++k)
          a.SetFlat(k, elemVt == VT_VARIANT ? std::move(items[k]) : items[k].ChangeType(elemVt));
        v = Variant(std::move(a));
      } catch (const VariantError& e) {
        throw WireError(std::string("tag ARRAY: ") + e.what());
      }
    } else {
      // The payload is read for every non-ARRAY tag, including unknown ones, so the struct is
      // fully consumed before exitStruct. EMPTY and NULL discard it.
      const Variant payload = InVariant(depth);
      if (tag == "EMPTY") v = Variant();
      else if (tag == "NULL") v = Variant::Null();
      else if (tag == "I1") v = Convert(payload, VT_I1, tag);
      else if (tag == "R4") v = Convert(payload, VT_R4, tag);
      else if (tag == "DATE") v = Variant::Date(Convert(payload, VT_R8, tag).RawReal());
      else if (tag == "CY") v = Variant::Currency(Convert(payload, VT_I8, tag).RawInt());
      else if (tag == "ERROR") v = Variant::Error(Convert(payload, VT_I4, tag).ToInt32());
      else if (tag == "INT") v = Variant::Int(Convert(payload, VT_I4, tag).ToInt32());
      else if (tag == "UINT") v = Variant::UInt(Convert(payload, VT_UI4, tag).ToUInt32());
      else if (tag == "BSTR") {
        // The writer's "ay" payload reads back through Value as a one-dimensional VT_UI1 array,
        // which is the only form accepted here.
        if (!payload.IsArray() || payload.Array().ElemVt() != VT_UI1 || payload.Dims() != 1)
          throw WireError("tag BSTR needs an array of bytes");
        std::string s;
        for (const Variant& b : payload.Array().Items()) s.push_back(static_cast<char>(b.RawInt()));
        v = Variant(std::move(s));
      } else {
        throw WireError("unknown Variant tag \"" + tag + "\"");
      }
    }
    msg.exitStruct();
    return v;
  }
};

}  // namespace

// For example, valid UTF-8 text gives "s", a zero-based one-dimensional VT_R8 array gives "ad",
// and a two-dimensional array gives "(sv)".
std::string WireSignature(const Variant& v) {
  if (!Untagged(v)) return "(sv)";
  if (!v.IsArray()) return std::string(1, PlainCode(v.vt()));
  const VarType e = v.Array().ElemVt();
  return e == VT_VARIANT ? "av" : std::string("a") + PlainCode(e);
}

void WriteVariant(sdbus::Message& msg, const Variant& v) { WriteValue(msg, v); }

Variant ReadVariant(sdbus::Message& msg) {
  Reader r{msg};
  // Reading as "v" makes PeekContents throw when the next value is not a variant.
  return r.Value("v", 0);
}

Variant ReadWireValue(sdbus::Message& msg, const std::string& sig) {
  // The profile has no "o", so an object path is read outside Reader and returned as a string
  // Variant.
  if (sig == "o") {  // an object path argument; never inside a Variant
    sdbus::ObjectPath p;
    msg >> p;
    if (!msg) throw WireError("truncated value");
    return Variant(std::string(p));
  }
  Reader r{msg};
  return r.Value(sig, 0);
}

// Converts with the Variant's own To* methods, so a failed conversion throws VariantError rather
// than WireError. 'y' goes through ChangeType to VT_UI1 before narrowing.
void WriteTyped(sdbus::Message& msg, char sig, const Variant& v) {
  switch (sig) {
    case 'v': WriteVariant(msg, v); break;
    case 'i': msg << v.ToInt32(); break;
    case 'u': msg << v.ToUInt32(); break;
    case 'b': msg << v.ToBool(); break;
    case 'd': msg << v.ToDouble(); break;
    case 'y': msg << static_cast<std::uint8_t>(v.ChangeType(VT_UI1).RawInt()); break;
    case 's': msg << v.ToString(); break;
    case 'o': msg << sdbus::ObjectPath(v.ToString()); break;
    default: throw WireError(std::string("unsupported argument type '") + sig + "'");
  }
}

}  // namespace tarvo::automation
